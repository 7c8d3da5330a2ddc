import { useState } from 'react';
import { ArrowLeft, Mail } from 'lucide-react';
import { invoke } from '../bridge.js';
import { errorText, signInError } from '../lib/errors.js';
import { editCode, isCodeComplete, isValidEmail } from '../lib/signin.js';
import { pick } from '../lib/text.js';
import BrandHeader from './BrandHeader.jsx';
import GoogleMark from './GoogleMark.jsx';
import LangPick from './LangPick.jsx';
import ProfileAsk from './ProfileAsk.jsx';
import WelcomeCard from './WelcomeCard.jsx';
import './signin.css';

// Sign-in by Google in the browser or by a six-digit code sent by e-mail. Fresh each time it is shown.
export default function SignInScreen({ language, onLanguage, firstRun, profile, onProfile, onLoggedIn }) {
  const t = (vi, en) => pick(language, vi, en);
  const [step, setStep] = useState('choose');
  const [email, setEmail] = useState('');
  const [name, setName] = useState('');
  const [code, setCode] = useState('');
  const [consent, setConsent] = useState(true);
  const [running, setRunning] = useState('');
  // Kept as the error code and the e-mail, so that a language change rewrites the sentences. The
  // code may be empty (the web service can answer an empty error), so null means no error.
  const [error, setError] = useState(null);
  const [info, setInfo] = useState('');

  const busy = running !== '';
  const canSend = !busy && isValidEmail(email);
  const canVerify = !busy && isCodeComplete(code);

  async function run(kind, call, done) {
    setRunning(kind);
    setError(null);
    setInfo('');
    try {
      done(await call());
    } catch (err) {
      const text = errorText(err);
      if (text !== 'cancelled') setError(text);
    } finally {
      setRunning('');
    }
  }

  const google = () => run('google', () => invoke('account_google_login', { consent }), onLoggedIn);
  const cancelGoogle = () => {
    invoke('account_cancel_google').catch(() => {});
  };

  const sendCode = () =>
    run(
      'send',
      () => invoke('account_send_code', { email, lang: language }),
      () => {
        setStep('code');
        setCode('');
        setInfo(email.trim());
      },
    );

  const verify = () => run('verify', () => invoke('account_verify_code', { email, code, name, consent }), onLoggedIn);

  const changeEmail = () => {
    setStep('choose');
    setError(null);
    setInfo('');
  };

  const onEnter = (ready, action) => (event) => {
    if (event.key === 'Enter' && ready) action();
  };

  const firstRunTitle = t('Chào mừng tới KVO Hub', 'Welcome to KVO Hub');
  return (
    <WelcomeCard side={firstRun ? <ProfileAsk language={language} profile={profile} onProfile={onProfile} /> : null}>
      <BrandHeader
        title={firstRun ? firstRunTitle : t('Đăng nhập KVO Hub', 'Sign in to KVO Hub')}
        subtitle={t(
          'Đăng nhập 1 lần, dùng chung cho mọi phần mềm & plugin của Morvain Audio trên máy này.',
          'Sign in once and it works for every Morvain Audio app & plugin on this computer.',
        )}
      />
      <LangPick language={language} onLanguage={onLanguage} />

      {/* The e-mail field is a text field with the e-mail keyboard: an e-mail input would strip the
          spaces around the address, which are passed on as typed. */}
      {step === 'choose' ? (
        <div className="login-form">
          <button type="button" className="btn login-google" disabled={busy} onClick={google}>
            <GoogleMark />
            {running === 'google'
              ? t('Đang chờ đăng nhập trên trình duyệt…', 'Waiting for browser sign-in…')
              : t('Đăng nhập bằng Google', 'Sign in with Google')}
          </button>
          {running === 'google' && (
            <button type="button" className="login-link login-cancel" onClick={cancelGoogle}>
              {t('Hủy', 'Cancel')}
            </button>
          )}
          <div className="login-or">
            <span>{t('hoặc dùng email', 'or use email')}</span>
          </div>
          <input
            className="track-input"
            type="text"
            inputMode="email"
            autoComplete="email"
            spellCheck={false}
            placeholder={t('Email của bạn', 'Your email')}
            value={email}
            disabled={busy}
            onChange={(event) => setEmail(event.target.value)}
            onKeyDown={onEnter(canSend, sendCode)}
          />
          <input
            className="track-input"
            type="text"
            autoComplete="name"
            spellCheck={false}
            placeholder={t('Tên (không bắt buộc)', 'Name (optional)')}
            value={name}
            disabled={busy}
            onChange={(event) => setName(event.target.value)}
          />
          <button type="button" className="btn btn-accent login-wide" disabled={!canSend} onClick={sendCode}>
            <Mail size={15} aria-hidden="true" />
            {running === 'send' ? t('Đang gửi mã…', 'Sending code…') : t('Gửi mã đăng nhập', 'Send sign-in code')}
          </button>
        </div>
      ) : (
        <div className="login-form">
          <input
            className="track-input login-code"
            type="text"
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder="••••••"
            autoFocus
            value={code}
            disabled={busy}
            onChange={(event) => {
              // No length limit on the field itself: a pasted "123 456" must reach the digit rule whole.
              const typed = event.nativeEvent?.inputType === 'insertText';
              const text = event.target.value;
              setCode((previous) => editCode(previous, text, typed));
            }}
            onKeyDown={onEnter(canVerify, verify)}
          />
          <button type="button" className="btn btn-primary login-wide" disabled={!canVerify} onClick={verify}>
            {running === 'verify' ? t('Đang kiểm tra…', 'Checking…') : t('Xác nhận', 'Confirm')}
          </button>
          <div className="login-links">
            <button type="button" className="login-link" disabled={busy} onClick={changeEmail}>
              <ArrowLeft size={13} aria-hidden="true" />
              {t('Đổi email', 'Change email')}
            </button>
            <button type="button" className="login-link" disabled={busy} onClick={sendCode}>
              {t('Gửi lại mã', 'Resend code')}
            </button>
          </div>
        </div>
      )}

      {info && (
        <div className="login-info">
          {t(
            `Đã gửi mã 6 số tới ${info}. Xem cả mục Spam/Quảng cáo nếu chưa thấy.`,
            `A 6-digit code was sent to ${info}. Check Spam/Promotions if you don't see it.`,
          )}
        </div>
      )}
      {error !== null && <div className="login-error">{signInError(error, language)}</div>}

      <label className="checkbox-row login-consent">
        <input type="checkbox" checked={consent} onChange={(event) => setConsent(event.target.checked)} />
        <span>
          {t(
            'Nhận email về bản cập nhật, tính năng và sản phẩm mới từ Morvain Audio',
            'Get emails about updates, new features and products from Morvain Audio',
          )}
        </span>
      </label>
      <p className="login-note">
        {t(
          'Email dùng để quản lý tài khoản và hỗ trợ bạn, không chia sẻ cho bên thứ ba. Âm thanh của bạn vẫn xử lý 100% trên máy.',
          'Your email is used for your account and support only, never shared with third parties. Your audio is still processed 100% on your computer.',
        )}
      </p>
    </WelcomeCard>
  );
}
