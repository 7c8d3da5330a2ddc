import { memo } from 'react';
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

// The one-unit header: signature, tabs, the NEW chip and the global switches. It depends on the
// progress only through `busy`, so progress events leave it alone.
function HeaderUnit({
  language, account, tab, counts, updateCount, busy, loading, motion,
  setTab, onUpdateAll, setMotion, onRefresh, setLanguage,
}) {
  const t = (vi, en) => (language === 'en' ? en : vi);
  return (
    <header className="unit-1u">
      <RackEar side="start" single />
      <div className="u1-body">
        <div className="logo">
          <img className="sig" src="/brand/chu-ky-trang.svg" alt="Morvain" />
          <span>HUB</span>
        </div>
        <nav className="tabs">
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
