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

// A catalog name inside a message: at most NAME_LIMIT characters (whole code points), else cut
// there with "…", so that the rest of the message still shows.
export const NAME_LIMIT = 80;

export function shortName(name) {
  const text = String(name ?? '');
  if (text.length <= NAME_LIMIT) return text;
  const points = Array.from(text);
  return points.length > NAME_LIMIT ? `${points.slice(0, NAME_LIMIT).join('')}…` : text;
}

// The first character (a whole code point) of the name, or of the e-mail, in upper case.
export function avatarLetter(account) {
  if (!account) return '';
  const source = account.name ? account.name : account.email ?? '';
  const [first = ''] = source;
  return first.toUpperCase();
}
