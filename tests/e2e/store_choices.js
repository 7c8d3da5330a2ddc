// Shared by the probes, put before each of them.

// Puts the stored choices in place. When any differed the page reloads with them and the answer is
// true: the probe stops there and runs again in the reloaded page.
function storeChoices(want) {
  let changed = false;
  for (const key of Object.keys(want)) {
    if (localStorage.getItem(key) !== want[key]) {
      localStorage.setItem(key, want[key]);
      changed = true;
    }
  }
  if (changed) location.reload();
  return changed;
}

// Small helpers of the probes: `say` hands a line to the test or benchmark through the bridge
// command `sayCommand`; `until` polls `probe` until it answers a truthy value, with a limit far
// above what a busy machine needs.
function probeKit(sayCommand) {
  const say = (line) =>
    window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({ cmd: sayCommand, args: { line } }));
  const $ = (selector) => document.querySelector(selector);
  const button = (label) =>
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label && b.offsetParent);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  function until(probe, what) {
    const started = Date.now();
    return new Promise((resolve, reject) => {
      (function poll() {
        const value = probe();
        if (value) resolve(value);
        else if (Date.now() - started > 120000) reject(new Error(`timed out waiting for ${what} (120 s)`));
        else setTimeout(poll, 50);
      })();
    });
  }
  return { say, $, button, frame, until };
}
