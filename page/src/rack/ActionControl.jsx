import { memo } from 'react';
import { CircleArrowUp, CircleCheck, Clock, Download, LoaderCircle, Play, WifiOff } from 'lucide-react';
import { useRackBusy } from './busy.js';
import { actionClass, actionControl } from './rules.js';

const ICON_SIZE = 15;

// Memoised: a control that only turns disabled keeps its icon as it is.
const ControlIcon = memo(function ControlIcon({ name }) {
  switch (name) {
    case 'spinner':
      return <LoaderCircle size={ICON_SIZE} className="spin" aria-hidden="true" />;
    case 'update':
      return <CircleArrowUp size={ICON_SIZE} aria-hidden="true" />;
    case 'download':
      return <Download size={ICON_SIZE} aria-hidden="true" />;
    case 'play':
      return <Play size={ICON_SIZE} aria-hidden="true" />;
    case 'check':
      return <CircleCheck size={ICON_SIZE} aria-hidden="true" />;
    case 'offline':
      return <WifiOff size={ICON_SIZE} aria-hidden="true" />;
    default:
      return <Clock size={ICON_SIZE} aria-hidden="true" />;
  }
});

// The `actionControl` of a product; `onInstall` and `onOpen` get the product. It reads `rackBusy`
// itself, so a busy flip re-renders the controls and not the units that hold them.
function ActionControl({ product, entry, language, wide, onInstall, onOpen }) {
  const control = actionControl(product, entry, useRackBusy(), language);
  const className = actionClass(control, wide);
  if (control.type === 'chip') {
    return (
      <span className={className}>
        <ControlIcon name={control.icon} />
        {control.label}
      </span>
    );
  }
  const onClick = () => {
    if (control.action === 'install') onInstall([product.id]);
    else if (control.action === 'open') onOpen(product);
  };
  return (
    <button type="button" className={className} disabled={!control.enabled} onClick={onClick}>
      <ControlIcon name={control.icon} />
      {control.label}
    </button>
  );
}

export default memo(ActionControl);
