// Driver of the page benchmark (injected by kvo-rack-harness in bench mode): 2000 "hub-progress"
// events for one product from a worker thread, as fast as the bridge delivers them.
(function () {
  const COUNT = 2000;
  const CHUNK = 20;
  const post = (cmd, args) => window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({ cmd, args }));
  const say = (line) => post('__test_say', { line });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(probe, what, timeout = 60000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(10);
    }
  }
  const unit = (id) => document.querySelector(`.unit[data-id="${id}"]`);
  const text = (id) => unit(id)?.querySelector('.u-text')?.textContent;
  const sorted = (values) => Float64Array.from(values).sort();
  const median = (values) => sorted(values)[Math.floor(values.length / 2)];
  const max = (values) => values.reduce((a, b) => Math.max(a, b), 0);
  const ms = (value) => value.toFixed(3);

  // One run: every event timed from its delivery to the next one (the page's whole turn: the
  // handler, React's render and commit), the handler alone, frames, and which units changed.
  async function run(id, listed) {
    const original = window.__kvo_emit;
    const starts = new Float64Array(COUNT);
    const handler = new Float64Array(COUNT);
    let n = 0;
    // Script tasks that delivered the events: the shell hands over events that waited together at once.
    let tasks = 0;
    let inTask = false;
    window.__kvo_emit = (event, payload) => {
      const t0 = performance.now();
      if (!inTask) {
        tasks += 1;
        inTask = true;
        queueMicrotask(() => { inTask = false; });
      }
      original(event, payload);
      if (event === 'hub-progress' && n < COUNT) {
        starts[n] = t0;
        handler[n] = performance.now() - t0;
        n += 1;
      }
    };
    const changed = new Map();
    let firstCommit = 0;
    const observer = new MutationObserver((records) => {
      if (!firstCommit) firstCommit = performance.now();
      for (const record of records) {
        const owner = (record.target.nodeType === 1 ? record.target : record.target.parentElement)?.closest('.unit');
        const key = owner?.dataset.id ?? 'other';
        changed.set(key, (changed.get(key) ?? 0) + 1);
      }
    });
    observer.observe(document.querySelector('.rack-slots'), { subtree: true, childList: true, characterData: true, attributes: true });
    const frames = [];
    let framing = true;
    let last = 0;
    const tick = (t) => {
      if (last) frames.push(t - last);
      last = t;
      if (framing) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);

    await post('__bench_emit', { id, count: COUNT });
    await until(() => n >= COUNT, 'every event delivered');
    if (listed) await until(() => text(id)?.endsWith(' 100%'), 'the last event drawn');
    const end = performance.now();
    await sleep(50);
    framing = false;
    observer.disconnect();
    window.__kvo_emit = original;

    // The clock has a resolution of 1 ms: per-event times are taken over runs of CHUNK events.
    const turns = [];
    for (let i = 0; i < COUNT; i += CHUNK) turns.push(((i + CHUNK < COUNT ? starts[i + CHUNK] : end) - starts[i]) / CHUNK);
    const single = [];
    for (let i = 0; i < COUNT; i += 1) single.push((i + 1 < COUNT ? starts[i + 1] : end) - starts[i]);
    const others = [...changed.entries()].filter(([key]) => key !== id);
    return {
      turnMedian: median(turns), turnWorst: max(single), handlerWorst: max(handler),
      perEvent: (end - starts[0]) / COUNT, longestFrame: max(frames), others, firstCommit: firstCommit - starts[0], tasks,
      total: end - starts[0],
    };
  }

  async function idleFrames(duration) {
    const frames = [];
    let last = 0;
    const begin = performance.now();
    await new Promise((resolve) => {
      const tick = (t) => {
        if (last) frames.push(t - last);
        last = t;
        if (performance.now() - begin < duration) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    return max(frames);
  }

  // The busy flip alone: one event that makes the rack busy (every unit's Install control is
  // disabled in the same commit) and one that ends it, each timed to its commit and its frame.
  async function busyFlips(id, rounds) {
    const on = [];
    const off = [];
    const commits = [];
    const flip = async (payload, frames) => {
      await sleep(150);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      let committed = 0;
      const observer = new MutationObserver(() => {
        if (!committed) committed = performance.now();
      });
      observer.observe(document.querySelector('.rack-inner'), { subtree: true, childList: true, characterData: true, attributes: true });
      const t0 = performance.now();
      window.__kvo_emit('hub-progress', payload);
      // The frame that shows the flip: from the event to the first animation frame after it, and
      // the frame after that one.
      const first = await new Promise((resolve) => requestAnimationFrame(resolve));
      const second = await new Promise((resolve) => requestAnimationFrame(resolve));
      observer.disconnect();
      frames.push(Math.max(first - t0, second - first));
      commits.push(committed ? committed - t0 : 0);
    };
    for (let i = 0; i < rounds; i += 1) {
      await flip({ id, phase: 'download', progress: 0.5, error: '' }, on);
      if (document.querySelectorAll('.u-body > .btn-primary:disabled').length < 49) throw new Error('the flip left Install controls enabled');
      await flip({ id, phase: 'error', progress: 0, error: 'network' }, off);
      if (document.querySelectorAll('.u-body > .btn-primary:disabled').length) throw new Error('Install controls still disabled after the flip back');
    }
    say(`busy flip (${rounds} rounds): frame to busy median ${ms(median(on))} ms, worst ${ms(max(on))} ms; ` +
        `back to idle median ${ms(median(off))} ms, worst ${ms(max(off))} ms; event to commit median ${ms(median(commits))} ms`);
    return max(on);
  }

  function report(name, r) {
    say(`${name}: per event median ${ms(r.turnMedian)} ms (over runs of ${CHUNK}), worst single ${ms(r.turnWorst)} ms, ` +
        `mean ${ms(r.perEvent)} ms; handler worst ${ms(r.handlerWorst)} ms; longest frame ${ms(r.longestFrame)} ms; ` +
        `${r.tasks} script tasks, ${ms(r.total)} ms from the first event to the last drawn`);
  }

  async function main() {
    const first = await until(() => document.querySelector('.hub.wall') ||
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Vào Hub'), 'the main screen');
    if (!first.classList.contains('hub')) first.click();
    await until(() => document.querySelectorAll('.rack-slots article.unit').length === 50, 'fifty units');
    await sleep(500);

    // A full render of the rack, for scale: switching the language redraws every unit.
    const fullRenders = [];
    for (const lang of ['EN', 'VI', 'EN', 'VI', 'EN', 'VI']) {
      const key = [...document.querySelectorAll('.lang-sw button')].find((b) => b.textContent === lang);
      const t0 = performance.now();
      key.click();
      await until(() => document.querySelector('.lang-sw button.on')?.textContent === lang, 'the language switched', 5000);
      fullRenders.push(performance.now() - t0);
      await sleep(50);
    }
    say(`full render of the 50-unit rack (language switch): median ${ms(median(fullRenders))} ms`);

    let met = true;
    document.querySelector('.motion-btn').click();
    await until(() => document.querySelector('.hub.wall.no-motion'), 'motion off');
    await sleep(300);
    met = (await busyFlips('p09', 12)) <= 50;
    document.querySelector('.motion-btn').click();
    await until(() => !document.querySelector('.hub.wall.no-motion'), 'motion on');
    // Still screens first: their frames show what the events cost, the animated ones what the
    // drawing of fifty moving screens costs on this host.
    for (const [motion, product] of [['off', 'p07'], ['on', 'p11']]) {
      document.querySelector('.motion-btn').click();
      await until(() => !!document.querySelector('.hub.wall.no-motion') === (motion === 'off'), `motion ${motion}`);
      await sleep(300);
      say(`-- motion ${motion}: idle longest frame ${ms(await idleFrames(1500))} ms`);
      const listed = await run(product, true);
      report('events for a listed product', listed);
      say(`units other than the product that changed: ${listed.others.length}; from the first event to its commit ` +
          `${ms(listed.firstCommit)} ms (it flips rackBusy in the first run)`);
      if (motion === 'off') {
        // The rack stays busy after the first run: this one is the burst without the flip.
        report('events for another listed product (rack already busy)', await run('p08', true));
      }
      const unlisted = await run(`not-listed-${motion}`, false);
      report('baseline: events for an id the rack does not list', unlisted);
      const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
      say(`ratio listed/baseline per event: median ${ratio(listed.turnMedian, unlisted.turnMedian)}, ` +
          `mean ${ratio(listed.perEvent, unlisted.perEvent)}`);
      met = met && listed.turnMedian <= 1 && (motion === 'on' || listed.longestFrame <= 50);
    }
    say(`target (median <= 1 ms per event; no frame over 50 ms with the screens still): ${met ? 'met' : 'MISSED'}`);
    post('__test_done', { passed: 1, failed: 0 });
  }

  main().catch((err) => {
    say(`FAIL - ${err}`);
    post('__test_done', { passed: 0, failed: 1 });
  });
})();
