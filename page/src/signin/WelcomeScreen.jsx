import { pick } from '../lib/text.js';
import BrandHeader from './BrandHeader.jsx';
import LangPick from './LangPick.jsx';
import ProfileAsk from './ProfileAsk.jsx';
import WelcomeCard from './WelcomeCard.jsx';
import './signin.css';

// The first run of a user who is already signed in: language, profile questions, then the hub.
export default function WelcomeScreen({ language, onLanguage, account, profile, onProfile, onContinue, onSignOut }) {
  const t = (vi, en) => pick(language, vi, en);
  return (
    <WelcomeCard side={<ProfileAsk language={language} profile={profile} onProfile={onProfile} />}>
      <BrandHeader
        title={t('Chào mừng tới KVO Hub', 'Welcome to KVO Hub')}
        subtitle={t(
          'Tài khoản của bạn dùng chung cho mọi phần mềm & plugin của Morvain Audio.',
          'Your account works for every Morvain Audio app & plugin.',
        )}
      />
      <LangPick language={language} onLanguage={onLanguage} />
      <div className="wc-signed">
        {t('Đã đăng nhập', 'Signed in as')} <b>{account.email}</b>
      </div>
      <div className="wc-gap" />
      <button type="button" className="btn btn-accent login-wide" onClick={onContinue}>
        {t('Vào Hub', 'Continue')}
      </button>
      <button type="button" className="login-link" onClick={onSignOut}>
        {t('Dùng tài khoản khác', 'Use another account')}
      </button>
    </WelcomeCard>
  );
}
