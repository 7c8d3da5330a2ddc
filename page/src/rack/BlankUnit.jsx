import { memo } from 'react';
import RackEar from '../faceplates/RackEar.jsx';

const VENTS = Array.from({ length: 22 }, (_, i) => i);

// A unit without a product: the empty slots of My Rack and the filler of Coming soon.
function BlankUnit({ emptySlot, title, subtitle }) {
  return (
    <div className={emptySlot ? 'unit blank empty-slot' : 'unit blank'}>
      <RackEar side="start" />
      <div className="u-body">
        <div className="u-title static">
          <span className="u-name">{title}</span>
          <span className="u-cat">{subtitle}</span>
        </div>
        <div className="grow" />
        <div className="vents" aria-hidden="true">
          {VENTS.map((i) => (
            <i key={i} />
          ))}
        </div>
        <div className="grow" />
      </div>
      <RackEar side="end" />
    </div>
  );
}

export default memo(BlankUnit);
