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

export function isCodeComplete(code) {
  return code.length === CODE_LENGTH && /^[0-9]+$/.test(code);
}
