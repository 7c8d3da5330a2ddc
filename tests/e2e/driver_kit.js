// Helpers of the rack harness's driver scripts, which the harness puts before each of them.
window.__driver = (function () {
  const tally = { passed: 0, failed: 0 };
  const post = (cmd, args) => window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({ cmd, args }));
  const say = (line) => post('__test_say', { line });
  const check = (ok, what) => {
    if (ok) tally.passed += 1;
    else tally.failed += 1;
    say(`${ok ? 'ok' : 'FAIL'} - ${what}`);
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Polls `probe` until it answers a truthy value; the limit is far above what a busy machine needs.
  async function until(probe, what, timeout = 120000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (${timeout / 1000} s)`);
      await sleep(20);
    }
  }
  const $ = (selector) => document.querySelector(selector);
  const unit = (id) => $(`.unit[data-id="${id}"]`);
  const text = (id) => unit(id)?.querySelector('.u-text')?.textContent;
  // Asks the test for a step outside the page: says "<line> <ack y> <after…>" and resolves once the
  // test has moved the pointer to (3, ack y).
  let ackY = 120;
  function ask(line, ...after) {
    ackY += 7;
    const y = ackY;
    return new Promise((resolve) => {
      const moved = (event) => {
        if (event.clientX !== 3 || event.clientY !== y) return;
        window.removeEventListener('mousemove', moved, true);
        resolve();
      };
      window.addEventListener('mousemove', moved, true);
      say([line, y, ...after].join(' '));
    });
  }
  // Runs the script's steps; a step that throws is one failure; the tally ends the run.
  const run = (main) =>
    main()
      .catch((err) => check(false, String(err)))
      .finally(() => post('__test_done', tally));
  return { post, say, check, sleep, until, $, unit, text, ask, run };
})();
