import { memo, useEffect, useRef, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import RackEar from '../faceplates/RackEar.jsx';
import { avatarLetter } from '../lib/text.js';
import { avatarTitle } from './rules.js';

const TAB_LABELS = [
  ['all', 'Tất cả', 'All'],
  ['plugin', 'Plugin', 'Plugin'],
  ['app', 'App', 'App'],
  ['soon', 'Sắp ra mắt', 'Coming soon'],
];

function TabKey({ id, label, count, tab, setTab }) {
  return (
    <button type="button" className={tab === id ? 'on' : undefined} onClick={() => setTab(id)}>
      <i className="hw-led" />
      {label}
      <em>{count}</em>
    </button>
  );
}

// Pixels a wheel step of one line or one page turns the row by.
const LINE_PX = 40;
const FADE_PX = 28;

// The tab row when it is wider than its room: a vertical wheel scrolls it sideways, the hidden sides
// fade out (`fade-start`, `fade-end`), and the current tab is scrolled into view whenever it changes.
function useTabRow(tab) {
  const ref = useRef(null);
  const [fade, setFade] = useState('');

  useEffect(() => {
    const row = ref.current;
    if (!row) return undefined;
    const update = () => {
      const max = row.scrollWidth - row.clientWidth;
      const start = max > 1 && row.scrollLeft > 1;
      const end = max > 1 && row.scrollLeft < max - 1;
      setFade(`${start ? ' fade-start' : ''}${end ? ' fade-end' : ''}`);
    };
    const wheel = (event) => {
      if (event.ctrlKey || row.scrollWidth <= row.clientWidth) return;
      const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
      const unit = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? row.clientWidth : 1;
      const before = row.scrollLeft;
      row.scrollLeft = before + delta * unit;
      if (row.scrollLeft !== before) event.preventDefault();
    };
    const sizes = new ResizeObserver(update);
    sizes.observe(row);
    for (const key of row.children) sizes.observe(key);
    row.addEventListener('scroll', update, { passive: true });
    row.addEventListener('wheel', wheel, { passive: false });
    update();
    return () => {
      sizes.disconnect();
      row.removeEventListener('scroll', update);
      row.removeEventListener('wheel', wheel);
    };
  }, []);

  useEffect(() => {
    const row = ref.current;
    const key = row?.querySelector('button.on');
    if (!key || row.scrollWidth <= row.clientWidth) return;
    const room = row.getBoundingClientRect();
    const at = key.getBoundingClientRect();
    // Clear of the fade on the side it comes in from (the scroll stops at either end anyway).
    let left = row.scrollLeft;
    if (at.left < room.left + FADE_PX) left -= room.left + FADE_PX - at.left;
    else if (at.right > room.right - FADE_PX) left += at.right - (room.right - FADE_PX);
    if (left !== row.scrollLeft) row.scrollTo({ left, behavior: 'smooth' });
  }, [tab]);

  return [ref, fade];
}

// The one-unit header: signature, tabs, the NEW chip and the global switches. It depends on the
// progress only through `busy`, so progress events leave it alone.
function HeaderUnit({
  language, account, tab, counts, updateCount, busy, loading, motion,
  setTab, onUpdateAll, setMotion, onRefresh, setLanguage,
}) {
  const t = (vi, en) => (language === 'en' ? en : vi);
  const [tabRow, fade] = useTabRow(tab);
  return (
    <header className="unit-1u">
      <RackEar side="start" single />
      <div className="u1-body">
        <div className="logo">
          <img className="sig" src="/brand/chu-ky-trang.svg" alt="Morvain" />
          <span>HUB</span>
        </div>
        <nav className={`tabs${fade}`} ref={tabRow}>
          {TAB_LABELS.map(([id, vi, en]) => (
            <TabKey key={id} id={id} label={t(vi, en)} count={counts[id]} tab={tab} setTab={setTab} />
          ))}
        </nav>
        <div className="grow" />
        {updateCount > 0 && (
          <button
            type="button"
            className="new-chip"
            title={t('Cập nhật tất cả', 'Update all')}
            disabled={busy}
            onClick={onUpdateAll}
          >
            <span className="led hot" />
            <b>{updateCount}</b>
            <span className="chip-label">{t('BẢN MỚI', 'NEW')}</span>
          </button>
        )}
        <nav className="tabs rack-tab">
          <TabKey id="rack" label={t('Rack của tôi', 'My Rack')} count={counts.rack} tab={tab} setTab={setTab} />
        </nav>
        <div className="u1-sep" />
        <button
          type="button"
          className={motion ? 'motion-btn on' : 'motion-btn'}
          title={motion ? t('Tắt chuyển động', 'Turn animation off') : t('Bật chuyển động', 'Turn animation on')}
          onClick={() => setMotion(!motion)}
        >
          <i className="hw-led" />
          <span>{t('CHUYỂN ĐỘNG', 'MOTION')}</span>
        </button>
        <button
          type="button"
          className="icon-btn refresh"
          title={t('Kiểm tra lại', 'Refresh')}
          disabled={loading || busy}
          onClick={onRefresh}
        >
          <RefreshCw size={15} className={loading ? 'spin' : undefined} aria-hidden="true" />
        </button>
        <div className="lang-sw" title={t('Ngôn ngữ', 'Language')}>
          <button type="button" className={language === 'en' ? undefined : 'on'} onClick={() => setLanguage('vi')}>
            VI
          </button>
          <button type="button" className={language === 'en' ? 'on' : undefined} onClick={() => setLanguage('en')}>
            EN
          </button>
        </div>
        <button
          type="button"
          className={tab === 'settings' ? 'avatar-btn on' : 'avatar-btn'}
          title={avatarTitle(account)}
          onClick={() => setTab(tab === 'settings' ? 'all' : 'settings')}
        >
          <span className="avatar">{avatarLetter(account)}</span>
        </button>
      </div>
      <RackEar side="end" single />
    </header>
  );
}

export default memo(HeaderUnit);
