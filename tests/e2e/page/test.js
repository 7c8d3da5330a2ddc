// The window test's page: exercises the bridge, events, the allowed list, the content
// security policy and navigation, then reports to the harness.

const handler = window.webkit.messageHandlers.kvo;
const results = [];
const events = [];

window.__kvo_emit = (event, payload) => events.push({ event, payload });

function invoke(cmd, args = {}) {
  return handler.postMessage(JSON.stringify({ cmd, args })).then(
    (answer) => JSON.parse(answer),
    (error) => Promise.reject(error.message),
  );
}

function check(name, ok, detail = '') {
  results.push({ name, ok: !!ok, detail: String(detail) });
}

async function failure(promise) {
  try {
    await promise;
    return null;
  } catch (error) {
    return String(error);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Polls `probe` until it holds or `ms` have passed: whether it held.
async function until(probe, ms = 60000) {
  const started = Date.now();
  while (!probe()) {
    if (Date.now() - started > ms) return false;
    await sleep(25);
  }
  return true;
}

async function bridgeCases() {
  const value = { text: 'é ✓', list: [1, 2.5, null, true], nested: { a: 'b' } };
  const echo = await invoke('__test_echo', { value });
  check('a bridge round trip answers the value', JSON.stringify(echo) === JSON.stringify(value), JSON.stringify(echo));

  check('an unknown command gets the not-found error',
    (await failure(invoke('no_such_command'))) === 'command no_such_command not found');
  check('a name in the wrong letter case is not found',
    (await failure(invoke('HUB_LOAD'))) === 'command HUB_LOAD not found');
  const argumentError = await failure(invoke('hub_rescan', {}));
  check('a program command reaches the dispatcher (argument error)',
    argumentError && argumentError.includes('`source`'), argumentError);

  // Error texts hold paths and tool output: any bytes. Each must still fail the call.
  const hex = (text) => Array.from(new TextEncoder().encode(text), (b) => b.toString(16).padStart(2, '0')).join('');
  const errorTexts = [
    ['a valid text, byte for byte', hex('Lỗi đăng xuất: /tmp/é ✓ "x"\\n'), 'Lỗi đăng xuất: /tmp/é ✓ "x"\\n'],
    ['a path with an invalid byte', hex('restart_failed:/tmp/a') + 'ff' + hex('b'), 'restart_failed:/tmp/a\uFFFDb'],
    ['a cut sequence at the end', hex('update_install: /x/') + 'e282', 'update_install: /x/\uFFFD'],
    ['a surrogate', hex('internal_error:') + 'eda080', 'internal_error:\uFFFD\uFFFD\uFFFD'],
    ['a NUL byte', hex('install_failed:a') + '00' + hex('b'), 'install_failed:a\uFFFDb'],
    ['a leading NUL byte', '00' + hex('x'), '\uFFFDx'],
    ['an empty text', '', ''],
  ];
  for (const [name, bytes, expected] of errorTexts) {
    let outcome;
    try {
      outcome = `resolved with ${JSON.stringify(await invoke('__test_fail', { hex: bytes }))}`;
    } catch (error) {
      outcome = error;
    }
    check(`an error text reaches the page as a failure: ${name}`, outcome === expected, JSON.stringify(outcome));
  }

  events.length = 0;
  const count = await invoke('__test_emit_then_answer', { count: 2000 });
  const inOrder = events.length === 2000 && events.every((e, i) => e.event === 'test-event' && e.payload.n === i);
  check('events emitted by a worker arrive in order before its answer', count === 2000 && inOrder,
    `${events.length} events before the answer`);

  // Events made while the main thread is busy wait together: one task delivers them all, in
  // order, before the answer, even past a receiver that throws for one of them.
  const seen = [];
  let tasks = 0;
  let inTask = false;
  const collect = window.__kvo_emit;
  window.__kvo_emit = (event, payload) => {
    if (!inTask) {
      tasks += 1;
      inTask = true;
      queueMicrotask(() => { inTask = false; });
    }
    seen.push(payload.n);
    if (payload.n === 7) throw new Error('a receiver that throws (expected by the test)');
  };
  const burst = await invoke('__test_emit_burst', { count: 500 });
  window.__kvo_emit = collect;
  check('a burst of events arrives whole and in order before its answer, past a throwing receiver',
    burst === 500 && seen.length === 500 && seen.every((n, i) => n === i), `${seen.length} events before the answer`);
  check('a burst of waiting events is delivered in one task', tasks === 1, `${tasks} tasks`);
}

async function shellCases() {
  const first = await invoke('plugin:event|listen', { event: 'hub-progress', handler: 1 });
  const second = await invoke('plugin:event|listen', { event: 'hub-progress', handler: 2 });
  check('event listen answers distinct listener ids', Number.isInteger(first) && second !== first, `${first} ${second}`);
  check('event unlisten answers null',
    (await invoke('plugin:event|unlisten', { event: 'hub-progress', eventId: first })) === null);
  check('the application version is 1.2.9', (await invoke('plugin:app|version')) === '1.2.9');
  check('the application name is KVO Hub', (await invoke('plugin:app|name')) === 'KVO Hub');
  check('resources close answers null', (await invoke('plugin:resources|close', { rid: 1 })) === null);

  for (const cmd of ['plugin:process|exit', 'plugin:window|set_size', 'plugin:window|set_title',
    'plugin:window|close', 'plugin:shell|open']) {
    const error = await failure(invoke(cmd, {}));
    check(`${cmd} is refused`, error && error.includes('not allowed'), error);
  }
  const unimplemented = await failure(invoke('plugin:window|is_maximized', {}));
  check('an allowed but unimplemented command is not found',
    unimplemented === 'command plugin:window|is_maximized not found', unimplemented);
}

async function pageCases() {
  const ownScript = await fetch('/test.js');
  check('page files are served with their content type',
    ownScript.status === 200 && ownScript.headers.get('content-type').startsWith('text/javascript'),
    ownScript.headers.get('content-type'));
  const missing = await fetch('/no-such-file.js');
  check('an unknown path is not found', missing.status === 404, missing.status);

  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  const image = new Image();
  image.src = 'http://127.0.0.1:9/outside.png';
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.body.append(inline);
  await fetch('http://127.0.0.1:9/outside').catch(() => {});
  // The refusals' reports come as events; then a moment for a script that should not run.
  await until(() => violations.some((v) => v.startsWith('img-src')) && violations.some((v) => v.startsWith('connect-src')));
  await sleep(300);
  check('an inline script does not run', !window.__inlineRan);
  check('an image from another origin is refused', violations.some((v) => v.startsWith('img-src')), violations);
  check('a fetch to another origin is refused', violations.some((v) => v.startsWith('connect-src')), violations);

  window.__stillHere = true;
  const opened = window.open('http://127.0.0.1:8765/popup');
  location.href = 'http://127.0.0.1:8765/elsewhere';
  await sleep(700);
  check('navigation away from the page is refused',
    window.__stillHere && location.href === 'kvo://app/index.html', location.href);
  check('no new window is opened', !opened, String(opened));
}

// WebKit commits local storage on a short timer of its own, so a program that quits right after a
// write can lose it; this case is about what survives a run, so it waits until the value is on disk.
const STORAGE_COMMIT_LIMIT_MS = 120000;

async function storageWrite(token) {
  localStorage.setItem('kvo-e2e-token', token);
  check('local storage written', localStorage.getItem('kvo-e2e-token') === token);
  const started = Date.now();
  let stored = false;
  while (!(stored = await invoke('__test_stored', { value: token })) && Date.now() - started < STORAGE_COMMIT_LIMIT_MS) {
    await sleep(100);
  }
  check('local storage committed to disk', stored, `not within ${Date.now() - started} ms`);
}

async function storageRead(token) {
  const stored = localStorage.getItem('kvo-e2e-token');
  check('local storage written before the restart is there', stored === token, stored);
}

async function restartCase(pid) {
  const before = localStorage.getItem('kvo-e2e-restart');
  if (!before) {
    localStorage.setItem('kvo-e2e-restart', String(pid));
    await invoke('__test_say', { line: `RESTARTING ${pid}` });
    await invoke('plugin:process|restart');
    return false; // the process is replaced; nothing more to report
  }
  await invoke('__test_say', { line: `RESTARTED ${pid} ${before}` });
  return 'idle';
}

// WebKit drops the context of page messages once none came for 10 s (seen here between 10 and
// 12 s); an answer kept past that, a large one, and many failing calls after it must all still
// reach the page.
const HOLD_MS = 13000;
const LARGE_ANSWER = 1024 * 1024;

async function failingCalls(count) {
  let failed = 0;
  const batch = 500;
  for (let start = 0; start < count; start += batch) {
    const calls = [];
    for (let n = start; n < Math.min(count, start + batch); n += 1) {
      calls.push(invoke('no_such_command').then(() => 0, (error) => (error === 'command no_such_command not found' ? 1 : 0)));
    }
    failed += (await Promise.all(calls)).reduce((a, b) => a + b, 0);
  }
  return failed;
}

async function replyHoldCases(calls) {
  // [label, command, hold, whether failing calls run (in a newer context) while the answer waits]
  const cases = [
    ['the main thread held', '__test_hold', HOLD_MS, false],
    ['the reply held on a worker', '__test_hold_reply', HOLD_MS, false],
    ['the reply held on a worker, answered amid calls', '__test_hold_reply', 2 * HOLD_MS, true],
  ];
  for (const [label, cmd, hold, amidCalls] of cases) {
    const started = Date.now();
    let waited = 0;
    const pending = invoke(cmd, { ms: hold, size: LARGE_ANSWER }).finally(() => { waited = Date.now() - started; });
    let failed = 0;
    let made = 0;
    if (amidCalls) {
      await sleep(HOLD_MS);
      while (!waited) {
        failed += await failingCalls(200);
        made += 200;
      }
    }
    const answer = await pending;
    check(`${label} past the context's release: a 1 MiB answer arrives whole`,
      typeof answer === 'string' && answer.length === LARGE_ANSWER && waited >= hold,
      `${typeof answer} of ${answer && answer.length} after ${waited} ms`);
    failed += await failingCalls(calls);
    made += calls;
    check(`${label}: ${made} failing calls each get their error`, failed === made, `${failed} errors`);
    const echo = await invoke('__test_echo', { value: 'still here' });
    check(`${label}: the bridge answers after them`, echo === 'still here', echo);
  }
  // The harness sees which context WebKit reads answers in (answer_contexts.cpp).
  const seen = await invoke('__test_answer_contexts');
  check('every answer was made in the context WebKit read it in, across its replacements',
    seen.created >= 2 && seen.answers > 0 && seen.mismatched === 0, JSON.stringify(seen));
}

async function main() {
  const { mode, token, pid, restarted } = await invoke('__test_mode');
  try {
    if (mode === 'bridge') {
      await bridgeCases();
      await shellCases();
      await pageCases();
    } else if (mode === 'reply-hold') {
      await replyHoldCases(Number(token) || 20000);
    } else if (mode === 'storage-write') {
      await storageWrite(token);
    } else if (mode === 'storage-read') {
      await storageRead(token);
    } else if (mode === 'restart') {
      if ((await restartCase(pid)) !== 'idle') return;
      await invoke('__test_say', { line: 'READY' });
      return; // stays open for the driver
    } else if (mode === 'signals') {
      // Stopped by the driver's signals; the value must survive the close.
      localStorage.setItem('kvo-e2e-token', token);
      await invoke('__test_say', { line: 'READY' });
      return;
    } else if (mode === 'close-window') {
      // Stored, then the window closed at once; the next start reads the value.
      localStorage.setItem('kvo-e2e-token', token);
      await invoke('__test_close_window');
      return;
    } else if (mode === 'close-restart') {
      // Stored, then "update & restart" at once; the restarted copy reads the value.
      if (!restarted) {
        localStorage.setItem('kvo-e2e-token', token);
        await invoke('plugin:process|restart');
        return;
      }
      await storageRead(token);
    } else if (mode === 'hang') {
      // Stored, then the page never answers again.
      localStorage.setItem('kvo-e2e-token', token);
      await invoke('__test_say', { line: 'READY' });
      for (;;);
    } else if (mode === 'idle') {
      // Zooming would change the layout width; the driver watches for this line.
      window.addEventListener('resize', () => invoke('__test_say', { line: `RESIZED ${window.innerWidth}` }));
      window.addEventListener('keydown', (e) => invoke('__test_say', { line: `KEY ${e.ctrlKey ? 'ctrl+' : ''}${e.key}` }));
      await invoke('__test_say', { line: `READY ${window.innerWidth}` });
      return;
    }
  } catch (error) {
    check('no case throws', false, error);
  }
  const failed = results.filter((r) => !r.ok).length;
  await invoke('__test_done', {
    passed: results.length - failed,
    failed,
    lines: results.map((r) => `${r.ok ? 'ok' : 'FAIL'} - ${r.name}${r.ok ? '' : ` (${r.detail})`}`),
  });
}

main();
