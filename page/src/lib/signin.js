// The rules of the sign-in form.

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;
export const CODE_LENGTH = 6;

export function isValidEmail(email) {
  return EMAIL_PATTERN.test(email.trim());
}

// Keeps the digits 0-9 of an edit, the first six of them.
export function sanitizeCode(text) {
  return text.replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}

// The code after an edit that left `text` in the field: its digits, the first six. A typed character
// that would make a seventh digit is refused, so a full code stays as it is wherever the caret is.
export function editCode(previous, text, typed) {
  const digits = text.replace(/[^0-9]/g, '');
  if (typed && digits.length > CODE_LENGTH) return previous;
  return sanitizeCode(digits);
}

export function isCodeComplete(code) {
  return code.length === CODE_LENGTH && /^[0-9]+$/.test(code);
}
