const LANGUAGES = [
  ['vi', 'Tiếng Việt'],
  ['en', 'English'],
];

// The two-way language picker of the sign-in and welcome cards.
export default function LangPick({ language, onLanguage }) {
  const current = language === 'en' ? 'en' : 'vi';
  return (
    <div className="lang-pick">
      <span className="eyebrow">Ngôn ngữ · Language</span>
      <div className="seg-2">
        {LANGUAGES.map(([code, label]) => (
          <button
            key={code}
            type="button"
            className={code === current ? 'on' : ''}
            aria-pressed={code === current}
            onClick={() => onLanguage(code)}
          >
            <span className="hw-led" />
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}
