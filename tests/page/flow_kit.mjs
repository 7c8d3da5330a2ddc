// What a flow gets besides the Playwright page: the mock's controls and small waiting helpers.
export { strict as assert } from 'node:assert';

// A wait's limit: far above what anything here takes (well under a second), so that a machine
// busy with other work makes a flow slower, not failed.
export const DEFAULT_WAIT_MS = 60000;

// Polls `probe` until it returns a truthy value; fails with `what` after the time-out.
export async function waitFor(probe, what, timeout = DEFAULT_WAIT_MS) {
  const started = Date.now();
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() - started > timeout) throw new Error(`timed out waiting for ${what} (${timeout / 1000} s)`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Pauses the page's installed fake clock about a second from now. The page's time runs on while
// the pause travels to it, so on a busy machine "now" may be past already: try again from a later now.
export async function pauseClockSoon(page) {
  for (let attempt = 1; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000 * attempt);
      return;
    } catch (error) {
      if (attempt >= 10 || !/past/.test(String(error))) throw error;
    }
  }
}

export function mockControls(page) {
  const calls = (cmd) =>
    page.evaluate((name) => window.__mock.calls.filter((c) => name === undefined || c.cmd === name), cmd);
  return {
    // Every call so far (or those of one command), each {cmd, args, at}.
    calls,
    async waitForCall(cmd, count = 1, timeout) {
      return waitFor(async () => {
        const list = await calls(cmd);
        return list.length >= count ? list : null;
      }, `${count} call(s) of ${cmd}`, timeout);
    },
    answer: (cmd, spec) => page.evaluate(([name, value]) => window.__mock.answer(name, value), [cmd, spec]),
    // Waits for a held call of `cmd`, then answers it ({value} or {error}; default: its scripted answer).
    async release(cmd, spec, timeout) {
      await waitFor(() => page.evaluate((name) => window.__mock.heldCount(name) > 0, cmd), `a held ${cmd}`, timeout);
      await page.evaluate(([name, value]) => window.__mock.release(name, value), [cmd, spec ?? null]);
    },
    emit: (event, payload) => page.evaluate(([name, value]) => window.__mock.emit(name, value), [event, payload]),
    storage: () => page.evaluate(() => Object.fromEntries(Object.entries(localStorage))),
  };
}

// Logs, at every change of the page, what each rack unit of `ids` shows (its status text, the control
// after it and whether that is an enabled button, whether the NEW chip is shown and enabled), when it
// differs from that unit's last entry. `unitChanges` reads the log.
export function recordUnits(page, ids) {
  return page.evaluate((productIds) => {
    const seen = [];
    const last = {};
    window.__unitChanges = seen;
    const look = () => {
      const chip = document.querySelector('.new-chip');
      for (const id of productIds) {
        const el = document.querySelector(`.unit[data-id="${id}"]`);
        const control = el?.querySelector('.u-status + *');
        const state = {
          id,
          text: el?.querySelector('.u-text')?.textContent ?? null,
          control: control?.textContent ?? null,
          enabled: control?.tagName === 'BUTTON' && !control.disabled,
          chipShown: !!chip,
          chip: !!chip && !chip.disabled,
        };
        const key = JSON.stringify(state);
        if (last[id] !== key) {
          last[id] = key;
          seen.push(state);
        }
      }
    };
    new MutationObserver(look).observe(document.body, {
      subtree: true, childList: true, characterData: true, attributes: true,
    });
    look();
  }, ids);
}

export const unitChanges = (page) => page.evaluate(() => window.__unitChanges);

// Two frames of the page: what an event or answer changed has been drawn.
export const drawn = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
