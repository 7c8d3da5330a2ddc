import { memo } from 'react';
import { ChevronDown } from 'lucide-react';
import PanelArt from '../faceplates/PanelArt.jsx';
import RackEar from '../faceplates/RackEar.jsx';
import { isDarkTone } from '../faceplates/tones.js';
import ActionControl from './ActionControl.jsx';
import ProgressMeter from './ProgressMeter.jsx';
import { categoryLine, displayName, ledClass, showsMeter, statusText } from './rules.js';

// The screen and the ears depend on nothing a progress event or the busy flag changes.
const Screen = memo(PanelArt);
const Ear = memo(RackEar);

// One product's faceplate. Memoised: a progress event re-renders only the unit whose `entry` changed;
// a flip of `rackBusy` reaches only its ActionControl.
function ProductUnit({ product, entry, tone, open, language, motion, onToggle, onInstall, onOpen }) {
  const t = (vi, en) => (language === 'en' ? en : vi);
  const className = `unit tone-${tone} dark-${isDarkTone(tone)} ${product.status}`;
  const toggle = () => onToggle(product.id);
  const status = statusText(product, entry, language);
  return (
    <article className={className} data-id={product.id}>
      <Ear side="start" />
      <div className="u-body">
        <button type="button" className="u-title" aria-expanded={open} onClick={toggle}>
          <span className="u-name">{displayName(product)}</span>
          <span className="u-cat">{categoryLine(product, language)}</span>
        </button>
        <Screen id={product.id} icon={product.icon} motion={motion} en={language === 'en'} />
        <div className="grow" />
        <div className="u-status">
          <span className={ledClass(product, entry)} />
          <span className="u-text" title={status}>
            {status}
          </span>
        </div>
        <ActionControl product={product} entry={entry} language={language} onInstall={onInstall} onOpen={onOpen} />
        <button
          type="button"
          className="icon-btn pull"
          title={open ? t('Đẩy vào', 'Close') : t('Kéo ra xem chi tiết', 'Details')}
          aria-expanded={open}
          onClick={toggle}
        >
          <ChevronDown size={16} className={open ? 'flip' : undefined} aria-hidden="true" />
        </button>
        {showsMeter(entry) && <ProgressMeter entry={entry} />}
      </div>
      <Ear side="end" />
    </article>
  );
}

export default memo(ProductUnit);
