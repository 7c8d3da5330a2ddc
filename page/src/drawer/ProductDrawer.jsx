import { BookOpen, Bug, Folder, Play, RefreshCw, Trash2 } from 'lucide-react';
import ActionControl from '../rack/ActionControl.jsx';
import { pickText } from '../lib/text.js';
import { useRackBusy } from '../rack/busy.js';
import CutPath from './CutPath.jsx';
import { featureList, hasManual } from './actions.js';
import './drawer.css';

const ICON_SIZE = 15;

function Locations({ product, language, onReveal }) {
  const t = (vi, en) => (language === 'en' ? en : vi);
  if (!product.installed) return <p className="notes">{t('Chưa cài.', 'Not installed.')}</p>;
  return (
    <ul className="locs">
      {product.installed.locations.map((location, i) => (
        <li key={i}>
          <span className="fmt" title={location.format}>
            {location.format}
          </span>
          <CutPath className="path" path={location.path} />
          <span className="ver" title={location.version || undefined}>
            {location.version ? `v${location.version}` : ''}
          </span>
          <button
            type="button"
            className="icon-btn"
            title={t('Hiện nơi cài', 'Show location')}
            onClick={() => onReveal(product, location.path)}
          >
            <Folder size={14} aria-hidden="true" />
          </button>
        </li>
      ))}
    </ul>
  );
}

// The details tray under an open unit. Catalog and feed texts are plain text nodes.
export default function ProductDrawer({ product, entry, language, actions, onUninstall, onReportBug }) {
  const busy = useRackBusy();
  const t = (vi, en) => (language === 'en' ? en : vi);
  const features = featureList(product, language);
  const latest = product.latest;
  const installed = product.installed != null;
  const manual = hasManual(product);
  return (
    <div className="drawer-tray">
      <div className="col">
        <h4>{t('GIỚI THIỆU', 'ABOUT')}</h4>
        <p className="desc">{pickText(language, product.description)}</p>
      </div>
      {!product.soon && (
        <div className="col">
          {features.length > 0 ? (
            <>
              <h4>{t('TÍNH NĂNG NỔI BẬT', 'HIGHLIGHTS')}</h4>
              <ul className="features">
                {features.map((line, i) => (
                  <li key={i}>{line}</li>
                ))}
              </ul>
            </>
          ) : (
            <>
              <h4>
                {latest
                  ? t(`CÓ GÌ MỚI TRONG ${latest.version}`, `WHAT'S NEW IN ${latest.version}`)
                  : t('PHIÊN BẢN', 'VERSION')}
              </h4>
              <p className="notes">{latest?.notes || pickText(language, product.tagline)}</p>
            </>
          )}
        </div>
      )}
      {!product.soon && (
        <div className="col">
          <h4>{t('TRÊN MÁY NÀY', 'ON THIS COMPUTER')}</h4>
          <Locations product={product} language={language} onReveal={actions.revealLocation} />
        </div>
      )}
      {!product.soon && (
        <div className="d-actions">
          <ActionControl
            product={product}
            entry={entry}
            language={language}
            wide
            onInstall={actions.installProducts}
            onOpen={actions.openProduct}
          />
          {installed && product.kind === 'app' && product.status === 'update' && (
            <button type="button" className="btn" onClick={() => actions.openProduct(product)}>
              <Play size={ICON_SIZE} aria-hidden="true" />
              {t('Mở', 'Open')}
            </button>
          )}
          {product.status === 'installed' && latest?.url && (
            <button type="button" className="btn" disabled={busy} onClick={() => actions.installProducts([product.id])}>
              <RefreshCw size={ICON_SIZE} aria-hidden="true" />
              {t('Cài lại', 'Reinstall')}
            </button>
          )}
          <button
            type="button"
            className="btn"
            disabled={!manual}
            title={manual ? undefined : t('Sắp có', 'Coming soon')}
            onClick={() => actions.openManual(product)}
          >
            <BookOpen size={ICON_SIZE} aria-hidden="true" />
            {manual ? t('Hướng dẫn sử dụng', 'User manual') : t('Hướng dẫn (sắp có)', 'Manual (soon)')}
          </button>
          {installed && (
            <button type="button" className="btn" onClick={() => onReportBug(product.id)}>
              <Bug size={ICON_SIZE} aria-hidden="true" />
              {t('Báo lỗi', 'Report a bug')}
            </button>
          )}
          {installed && (
            <button type="button" className="btn danger-outline" disabled={busy} onClick={() => onUninstall(product)}>
              <Trash2 size={ICON_SIZE} aria-hidden="true" />
              {t('Gỡ', 'Uninstall')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
