import { pick } from '../lib/text.js';
import { PROFILE_GROUPS, allAnswered, toggleAnswer } from '../lib/profile.js';

// The optional profile questions; answers are kept as the Vietnamese text of the chosen chip.
export default function ProfileAsk({ language, profile, onProfile }) {
  const t = (vi, en) => pick(language, vi, en);
  return (
    <div className="profile-ask">
      <div className="pa-head">
        <b>{t('Làm quen chút nhé', 'Nice to meet you')}</b>
        <span>{t('không bắt buộc', 'optional')}</span>
      </div>
      <p className="pa-lead">
        {t(
          'Thông tin này giúp KVO tối ưu trải nghiệm cho bạn tốt hơn. Nếu được, dành 1 phút cho tụi mình biết nhé!',
          "This helps KVO make things better for you. If you have a minute, we'd love to know!",
        )}
      </p>
      {PROFILE_GROUPS.map(({ key, question, options }) => (
        <div className="pa-group" key={key}>
          <h4>{t(...question)}</h4>
          <div className="chips">
            {options.map(([vi, en]) => (
              <button
                key={vi}
                type="button"
                className={profile[key] === vi ? 'on' : ''}
                aria-pressed={profile[key] === vi}
                onClick={() => onProfile(toggleAnswer(profile, key, vi))}
              >
                {t(vi, en)}
              </button>
            ))}
          </div>
        </div>
      ))}
      {allAnswered(profile) && <div className="pa-thanks">{t('Cảm ơn bạn nhiều!', 'Thank you!')}</div>}
    </div>
  );
}
