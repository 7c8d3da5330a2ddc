// Text pairs: Vietnamese first, English second.

export function pick(language, vi, en) {
  return language === 'en' ? en : vi;
}

// A catalog text {vi, en}: the UI language's member, else the other one when it is empty.
export function pickText(language, text) {
  const vi = text?.vi ?? '';
  const en = text?.en ?? '';
  if (language === 'en') return en !== '' ? en : vi;
  return vi !== '' ? vi : en;
}

// The first character (a whole code point) of the name, or of the e-mail, in upper case.
export function avatarLetter(account) {
  if (!account) return '';
  const source = account.name ? account.name : account.email ?? '';
  const [first = ''] = source;
  return first.toUpperCase();
}
