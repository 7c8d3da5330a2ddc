import { Bug, Globe, LogOut, RefreshCw, Shield, Users } from 'lucide-react';
import { invoke } from '../bridge.js';
import { LanguageKeys } from '../signin/LangPick.jsx';
import { accountName, checkLine, CHECKING, LINK_KEYS, LINK_LABELS, sourceHint } from './rules.js';
import './settings.css';

const WEBSITE_LABEL = __KVO_WEBSITE_LABEL__;
const LINK_ICONS = { website: Globe, facebook_group: Users, privacy: Shield };

function openLink(key) {
  // Its answer and its failure are not looked at.
  invoke('open_link', { key }).catch(() => {});
}

function Panel({ title, children }) {
  return (
    <section className="panel">
      <div className="eyebrow">{title}</div>
      {children}
    </section>
  );
}

// The settings page of the main screen: account, language, the program's version and updates,
// bug reports and the maker's links.
export default function SettingsPanel({
  en,
  account,
  avatarLetter,
  language,
  onLanguage,
  hubState,
  pendingUpdate,
  updateCheck,
  onCheckUpdate,
  onSignOut,
  onReportBug,
}) {
  const t = (vi, english) => (en ? english : vi);
  const pair = (p) => (p ? t(p[0], p[1]) : null);
  const checking = updateCheck === CHECKING;
  const line = pair(checkLine(updateCheck, pendingUpdate));
  const hint = pair(sourceHint(hubState));

  return (
    <div className="settings">
      <Panel title={t('TÀI KHOẢN', 'ACCOUNT')}>
        <p className="muted">
          {t(
            'Đăng nhập 1 lần dùng cho mọi plugin & app Morvain Audio trên máy này.',
            'One sign-in for every Morvain Audio plugin & app on this computer.',
          )}
        </p>
        <div className="row account-row">
          <span className="avatar big">{avatarLetter}</span>
          <div className="account-who">
            <b title={accountName(account)}>{accountName(account)}</b>
            <span className="muted" title={account?.email ?? ''}>
              {account?.email ?? ''}
            </span>
          </div>
          <button type="button" className="btn" onClick={onSignOut}>
            <LogOut size={14} />
            {t('Đăng xuất', 'Sign out')}
          </button>
        </div>
        <p className="hint">
          {t(
            'Đăng xuất ở đây là đăng xuất khỏi mọi plugin trên máy.',
            'Signing out here signs you out of every plugin on this computer.',
          )}
        </p>
      </Panel>

      <Panel title={t('NGÔN NGỮ', 'LANGUAGE')}>
        <div className="row">
          <div className="seg">
            <LanguageKeys language={language} onLanguage={onLanguage} />
          </div>
        </div>
      </Panel>

      <Panel title="KVO HUB">
        <div className="row version-row">
          <div className="version-text">
            <b className="version-line">
              {t('Phiên bản', 'Version')} <span className="version">{hubState?.hub_version ?? ''}</span>
            </b>
            {line && <div className="muted check-line">{line}</div>}
          </div>
          <button type="button" className="btn" disabled={checking} onClick={onCheckUpdate}>
            <RefreshCw size={14} className={checking ? 'spin' : undefined} />
            {t('Kiểm tra cập nhật', 'Check for updates')}
          </button>
        </div>
        {hint !== null && <p className="hint source-hint">{hint}</p>}
      </Panel>

      <Panel title={t('BÁO LỖI · GÓP Ý', 'BUGS · FEEDBACK')}>
        <p className="muted">
          {t(
            'Gặp lỗi ở Hub, app hay plugin nào thì nhắn tụi mình, kèm ảnh chụp màn hình nếu có.',
            'Found a bug in the Hub, an app or a plugin? Tell us, with a screenshot if you can.',
          )}
        </p>
        <div className="row">
          <button type="button" className="btn" onClick={onReportBug}>
            <Bug size={14} />
            {t('Báo lỗi', 'Report a bug')}
          </button>
        </div>
      </Panel>

      <Panel title={t('LIÊN KẾT', 'LINKS')}>
        <div className="row">
          {LINK_KEYS.map((key) => {
            const Icon = LINK_ICONS[key];
            return (
              <button type="button" key={key} className="btn link" onClick={() => openLink(key)}>
                <Icon size={14} />
                {key === 'website' ? WEBSITE_LABEL : pair(LINK_LABELS[key])}
              </button>
            );
          })}
        </div>
      </Panel>
    </div>
  );
}
