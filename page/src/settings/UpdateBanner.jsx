import { Download, LoaderCircle } from 'lucide-react';
import RackEar from '../faceplates/RackEar.jsx';
import './settings.css';

// The thin unit at the top of the rack while a newer release of the program is known.
export default function UpdateBanner({ en, pendingUpdate, updating, onUpdate }) {
  if (!pendingUpdate) return null;
  const version = String(pendingUpdate.version ?? '');
  return (
    <div className="unit-1u thin update-banner">
      <RackEar side="start" single />
      <div className="u1-body">
        <span className="led hot" />
        <span className="engr grow">{en ? `KVO HUB ${version} AVAILABLE` : `KVO HUB ${version} ĐÃ CÓ`}</span>
        <button type="button" className="btn btn-accent small" disabled={updating} onClick={onUpdate}>
          {updating ? <LoaderCircle size={14} className="spin" /> : <Download size={14} />}
          {en ? 'Update & restart' : 'Cập nhật & mở lại'}
        </button>
      </div>
      <RackEar side="end" single />
    </div>
  );
}
