const LANGUAGES = [
  ['vi', 'Tiếng Việt'],
  ['en', 'English'],
];

// The two language keys, each with its lamp; the current language's key carries "on".
export function LanguageKeys({ language, onLanguage }) {
  const current = language === 'en' ? 'en' : 'vi';
  return LANGUAGES.map(([code, label]) => (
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
  ));
}

// The two-way language picker of the sign-in and welcome cards.
export default function LangPick({ language, onLanguage }) {
  return (
    <div className="lang-pick">
      <span className="eyebrow">Ngôn ngữ · Language</span>
      <div className="seg-2">
        <LanguageKeys language={language} onLanguage={onLanguage} />
      </div>
    </div>
  );
}
