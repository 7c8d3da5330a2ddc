// A control that is disabled while its request runs (a field, a key) loses the keyboard focus to the
// page, and the web view does not give it back when the control is enabled again. This gives it
// back, unless the focus has gone somewhere else meanwhile.
export function keepFocusThroughDisabling(doc = document) {
  let lost = null;
  doc.addEventListener(
    'focusout',
    (event) => {
      const from = event.target;
      lost = event.relatedTarget === null && from?.disabled === true ? from : null;
    },
    true,
  );
  doc.addEventListener(
    'focusin',
    () => {
      lost = null;
    },
    true,
  );
  new MutationObserver((records) => {
    if (!lost || !records.some((record) => record.target === lost)) return;
    const control = lost;
    const free = doc.activeElement === null || doc.activeElement === doc.body;
    if (control.disabled) return;
    lost = null;
    if (free && control.isConnected) control.focus({ preventScroll: true });
  }).observe(doc.documentElement, { subtree: true, attributes: true, attributeFilter: ['disabled'] });
}
