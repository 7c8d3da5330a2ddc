// The message strip's timing: each message stays 5000 ms; an older timer never clears a newer
// message with another text.

export const TOAST_MS = 5000;

export function showToastWith(setToast, text, bad = false) {
  setToast({ text, bad: Boolean(bad) });
  setTimeout(() => {
    setToast((current) => (current && current.text === text ? null : current));
  }, TOAST_MS);
}
