import { Trash2 } from 'lucide-react';
import './drawer.css';

// The confirmation before an uninstall. Only Cancel and the backdrop close it, no key does.
export default function UninstallDialog({ product, language, onCancel, onConfirm }) {
  if (!product) return null;
  const t = (vi, en) => (language === 'en' ? en : vi);
  const name = product.name;
  const formats = (product.installed?.locations ?? []).map((location) => location.format).join(', ');
  const text =
    product.kind === 'app'
      ? t('App sẽ được đưa vào Thùng rác.', 'The app will be moved to the Trash.')
      : t(
          `Xoá ${formats} khỏi máy. Preset và project của bạn không bị đụng tới. Project đang dùng plugin này sẽ báo thiếu plugin cho tới khi cài lại.`,
          `Removes ${formats} from this computer. Your presets and projects are not touched. Sessions using it will show it as missing until you reinstall.`,
        );
  return (
    <div
      className="overlay center"
      onClick={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div className="dialog glass uninstall-dialog" role="dialog" aria-modal="true">
        <div className="eyebrow danger-text">{t('GỠ CÀI ĐẶT', 'UNINSTALL')}</div>
        <h3>{t(`Gỡ ${name}?`, `Uninstall ${name}?`)}</h3>
        <p className="muted">{text}</p>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onCancel}>
            {t('Thôi', 'Cancel')}
          </button>
          <button type="button" className="btn btn-danger" onClick={() => onConfirm(product)}>
            <Trash2 size={15} aria-hidden="true" />
            {t('Gỡ', 'Uninstall')}
          </button>
        </div>
      </div>
    </div>
  );
}
