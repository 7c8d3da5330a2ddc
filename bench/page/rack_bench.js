// Driver of the page benchmark (injected by kvo-rack-harness in bench mode, behind a first line
// from page_bench.py that sets window.__kvoBench = { mode, rounds }). Modes:
//   bench     the busy flip, and 2000 "hub-progress" events for one product from a worker thread,
//             as fast as the bridge delivers them; each frame beside the same repaint of a bare
//             page in the same window, and the targets of their ratios
//   ablation  the busy flip's frame with one kind of paint layer of the units switched off at a
//             time by an injected stylesheet, variants interleaved round by round
//   shot      the rack with units of every tone, motion off, for a picture ("SHOT" line)
(function () {
  const CONFIG = window.__kvoBench || { mode: 'bench' };
  const COUNT = 2000;
  // Rounds of each figure and its baseline, interleaved, motion off (half as many with motion on,
  // which has no targets).
  const IDLE_ROUNDS = 4;
  const FLIP_ROUNDS = 16;
  const BURST_ROUNDS = 10;
  // The frames' ratios to the bare page's are shown without a target: the bare page's repaint is
  // cheap, and on a quiet machine its frame is one tick of the 60 Hz frame clock (15-17 ms) however
  // fast it was drawn, while the rack's frame is the time of its work. The ratio then moves with
  // the machine's load and speed (4-5 when quiet, 2.4-2.6 at load 8-40). The targets are on the CPU
  // time of the marked frames, which page_bench.py reads and judges.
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
  const median = (values) => {
    if (!values.length) throw new Error('median of no values');
    const sorted = Float64Array.from(values).sort();
    return sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  };
  const max = (values) => {
    if (!values.length) throw new Error('maximum of no values');
    return values.reduce((a, b) => Math.max(a, b), -Infinity);
  };
  const ms = (value) => value.toFixed(1);
  const verdict = (ok) => (ok ? 'met' : 'MISSED');

  // Script tasks, timed from the first performance.now() call in a task to the end of its
  // microtasks: the event scripts call it through the wrapper below, React's scheduler at the
  // start of each of its tasks. Animation-frame callbacks here never call it.
  const nativeNow = performance.now.bind(performance);
  let taskLog = null;
  let taskOpen = false;
  performance.now = function now() {
    const t = nativeNow();
    if (taskLog && !taskOpen) {
      taskOpen = true;
      const entry = { start: t, end: t, events: 0 };
      taskLog.push(entry);
      // Two hops: past the microtasks that the task itself queued.
      queueMicrotask(() => queueMicrotask(() => {
        entry.end = nativeNow();
        taskOpen = false;
      }));
    }
    return t;
  };
  const currentTask = () => (taskLog && taskOpen ? taskLog[taskLog.length - 1] : null);

  // Frames: the intervals between animation frames until `stop()`, which answers once the frame
  // under way has ended too, so that a long last frame is counted.
  function frameRecorder() {
    const frames = { list: [] };
    let last = 0;
    let on = true;
    let stopped = null;
    frames.stop = () => new Promise((resolve) => {
      on = false;
      stopped = resolve;
    });
    const tick = (t) => {
      if (last) frames.list.push(t - last);
      last = t;
      if (on) requestAnimationFrame(tick);
      else stopped();
    };
    requestAnimationFrame(tick);
    return frames;
  }

  // One run: the page's script tasks from the first event to the last one drawn, and the frames.
  async function run(id, listed) {
    const original = window.__kvo_emit;
    let n = 0;
    let first = 0;
    taskLog = [];
    window.__kvo_emit = (event, payload) => {
      const t = performance.now();
      if (!first) first = t;
      original(event, payload);
      if (event === 'hub-progress') {
        n += 1;
        const task = currentTask();
        if (task) task.events += 1;
      }
    };
    const changed = new Map();
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const owner = (record.target.nodeType === 1 ? record.target : record.target.parentElement)?.closest('.unit');
        const key = owner?.dataset.id ?? 'other';
        changed.set(key, (changed.get(key) ?? 0) + 1);
      }
    });
    observer.observe(document.querySelector('.rack-slots'), { subtree: true, childList: true, characterData: true, attributes: true });
    const frames = frameRecorder();

    await post('__bench_emit', { id, count: COUNT });
    await until(() => n >= COUNT, 'every event delivered');
    if (listed) await until(() => text(id)?.endsWith(' 100%'), 'the last event drawn');
    const end = nativeNow();
    await sleep(50);
    await frames.stop();
    observer.disconnect();
    window.__kvo_emit = original;
    const tasks = taskLog.filter((task) => task.start >= first && task.start <= end);
    taskLog = null;
    if (n !== COUNT) throw new Error(`${n} events counted, ${COUNT} sent`);
    if (!frames.list.length) throw new Error('no frame was recorded during the events');
    const delivering = tasks.filter((task) => task.events > 0);
    if (delivering.reduce((sum, task) => sum + task.events, 0) !== COUNT) throw new Error('events outside the timed tasks');
    const busy = tasks.reduce((sum, task) => sum + (task.end - task.start), 0);
    return {
      perEvent: busy / COUNT,
      worstTask: max(tasks.map((task) => task.end - task.start)),
      deliveryTasks: delivering.length,
      tasks: tasks.length,
      longestFrame: max(frames.list),
      frames: frames.list.length,
      others: [...changed.keys()].filter((key) => key !== id && key !== 'other').length,
      total: end - first,
    };
  }

  async function idleFrames(duration) {
    const frames = frameRecorder();
    await sleep(duration);
    // A busy machine may not have drawn two frames yet.
    await until(() => frames.list.length, 'an idle frame');
    await frames.stop();
    return max(frames.list);
  }

  // The frame of one change: the longest interval from the change through the animation frames up
  // to the one after `done()` first held.
  async function frameOf(change, done, pause = 150) {
    await sleep(pause);
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    let last = nativeNow();
    change();
    let longest = 0;
    let seen = 0;
    for (let i = 0; seen < 2; i += 1) {
      if (i === 20) throw new Error('the change did not show within 20 frames');
      const t = await new Promise((resolve) => requestAnimationFrame(resolve));
      longest = Math.max(longest, t - last);
      last = t;
      if (seen || done()) seen += 1;
    }
    return longest;
  }

  // One busy flip: an event that makes the rack busy (every unit's Install control is disabled in
  // the same commit) or ends it. Its frame: the longest interval from the event through the
  // animation frames up to the one after the commit was seen.
  async function flip(id, busy, pause = 150) {
    const done = () => {
      const disabled = document.querySelectorAll('.u-body > .btn-primary:disabled').length;
      return busy ? disabled >= 49 : disabled === 0;
    };
    const event = busy ? { id, phase: 'download', progress: 0.5, error: '' } : { id, phase: 'error', progress: 0, error: 'network' };
    try {
      return await frameOf(() => window.__kvo_emit('hub-progress', event), done, pause);
    } catch (err) {
      throw new Error(`the rack did not turn ${busy ? 'busy' : 'idle'}: ${err.message}`);
    }
  }

  // The baseline: a bare page in the same window. The page's own tree leaves the render tree and a
  // plain layer takes its place, with one plain box over `area`; a change of the box's colour
  // repaints that area and nothing else.
  const bare = {
    layer: null,
    box: null,
    async enter(area) {
      document.getElementById('root').style.display = 'none';
      this.layer = document.createElement('div');
      this.layer.style.cssText = 'position: fixed; inset: 0; background: #1c1916;';
      this.box = document.createElement('div');
      this.box.style.cssText = `position: absolute; left: ${area.left}px; top: ${area.top}px; ` +
        `width: ${area.width}px; height: ${area.height}px; background-color: #303030;`;
      this.layer.appendChild(this.box);
      document.body.appendChild(this.layer);
      await settle();
    },
    repaint() {
      this.box.style.backgroundColor = this.box.style.backgroundColor === 'rgb(48, 48, 48)' ? '#404040' : '#303030';
    },
    async leave() {
      this.layer.remove();
      this.layer = null;
      this.box = null;
      document.getElementById('root').style.display = '';
      await settle();
    },
  };

  // Past a change of the whole tree: a pause and two frames.
  async function settle() {
    await sleep(300);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }

  // The same stream of events into the bare page: a plain handler takes them instead of the page's,
  // and each script that delivers some repaints the box once. Answers the longest frame.
  async function bareRun(id) {
    const original = window.__kvo_emit;
    let n = 0;
    let open = false;
    window.__kvo_emit = (event, payload) => {
      if (event !== 'hub-progress') return original(event, payload);
      n += 1;
      if (!open) {
        open = true;
        bare.repaint();
        queueMicrotask(() => {
          open = false;
        });
      }
      return undefined;
    };
    const frames = frameRecorder();
    try {
      await post('__bench_emit', { id, count: COUNT });
      await until(() => n >= COUNT, 'every event delivered to the bare page');
      await sleep(50);
    } finally {
      await frames.stop();
      window.__kvo_emit = original;
    }
    if (n !== COUNT) throw new Error(`${n} events counted on the bare page, ${COUNT} sent`);
    if (!frames.list.length) throw new Error('no frame was recorded during the events on the bare page');
    return max(frames.list);
  }

  // page_bench.py reads the CPU time of the program's processes and of the X server, and the area
  // that the X server was told to repaint, at each "MARK <name> begin" and "MARK <name> end"
  // line. The work starts after a pause, so that the first reading comes before it.
  async function costOf(name, work) {
    await sleep(150);
    await say(`MARK ${name} begin`);
    await sleep(100);
    const value = await work();
    await say(`MARK ${name} end 1`);
    return value;
  }

  // Ends the downloads that the runs left going, so that the rack is idle again.
  async function idle(ids) {
    for (const id of ids) window.__kvo_emit('hub-progress', { id, phase: 'error', progress: 0, error: 'network' });
    await until(() => !document.querySelector('.u-body > .btn-primary:disabled'), 'the rack idle again', 5000);
    await sleep(300);
  }

  async function mainScreen() {
    const first = await until(() => document.querySelector('.hub.wall') ||
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Vào Hub'), 'the main screen');
    if (!first.classList.contains('hub')) first.click();
    await until(() => document.querySelectorAll('.rack-slots article.unit').length === 50, 'fifty units');
    await sleep(500);
  }

  async function setMotion(on) {
    if (!document.querySelector('.hub.wall.no-motion') === on) return;
    document.querySelector('.motion-btn').click();
    await until(() => !document.querySelector('.hub.wall.no-motion') === on, `motion ${on ? 'on' : 'off'}`);
    await sleep(300);
  }

  // The bench catalog's products have no fixed tones (silver and cream only): the first units are
  // given every tone, so that light and dark plates are both on screen.
  function mixTones() {
    const tones = ['silver', 'slate', 'cream', 'oxblood', 'green', 'black'];
    const dark = new Set(['slate', 'oxblood', 'green', 'black']);
    [...document.querySelectorAll('.rack-slots article.unit')].slice(0, 12).forEach((el, i) => {
      const tone = tones[i % tones.length];
      for (const name of [...el.classList]) if (name.startsWith('tone-') || name.startsWith('dark-')) el.classList.remove(name);
      el.classList.add(`tone-${tone}`, `dark-${dark.has(tone)}`);
    });
  }

  async function bench() {
    const targets = [];
    const target = (name, value, limit, unit = 'ms') => {
      targets.push(value <= limit);
      say(`target ${name}: ${ms(value)} ${unit} <= ${limit} ${unit}: ${verdict(value <= limit)}`);
    };
    await mainScreen();
    const fullRenders = [];
    for (const lang of ['EN', 'VI', 'EN', 'VI', 'EN', 'VI']) {
      const key = [...document.querySelectorAll('.lang-sw button')].find((b) => b.textContent === lang);
      const t0 = nativeNow();
      key.click();
      await until(() => document.querySelector('.lang-sw button.on')?.textContent === lang, 'the language switched', 5000);
      fullRenders.push(nativeNow() - t0);
      await sleep(50);
    }
    say(`full render of the 50-unit rack (language switch): median ${ms(median(fullRenders))} ms`);

    // Whatever changes in the rack, WebKit repaints the rack's whole box (the X server's damage
    // reports show it, page_bench.py prints them): the bare page repaints the same box.
    const area = document.querySelector('.rack').getBoundingClientRect();
    say(`bare page: a plain box of ${Math.round(area.width)}x${Math.round(area.height)} px where the rack is`);
    for (const motion of ['off', 'on']) {
      await setMotion(motion === 'on');
      say(`-- motion ${motion}`);
      const rounds = (n) => (motion === 'on' ? n / 2 : n);
      // Each figure and the same figure of the bare page in turn, which goes first alternating
      // round by round; medians of the rounds.
      const interleaved = async (rounds, page, baseline) => {
        for (let i = 0; i < rounds; i += 1) {
          for (const step of i % 2 ? [baseline, page] : [page, baseline]) await step();
        }
      };
      const onBare = async (work) => {
        await bare.enter(area);
        try {
          await work();
        } finally {
          await bare.leave();
        }
      };
      const figure = (name, page, base) => {
        const ratio = median(page) / median(base);
        say(`${name}: median ${ms(median(page))} ms, bare page ${ms(median(base))} ms, ratio ${ratio.toFixed(2)}`);
        return ratio;
      };

      const still = { page: [], bare: [] };
      await interleaved(rounds(IDLE_ROUNDS), async () => still.page.push(await idleFrames(1000)),
        () => onBare(async () => still.bare.push(await idleFrames(1000))));
      figure(`longest frame of an idle second (${still.page.length} rounds)`, still.page, still.bare);

      const flips = { busy: [], idle: [], bareBusy: [], bareIdle: [] };
      const repaint = () => frameOf(() => bare.repaint(), () => true, 0);
      await interleaved(rounds(FLIP_ROUNDS), async () => {
        flips.busy.push(await costOf(`${motion}:flip-busy`, () => flip('p09', true, 0)));
        flips.idle.push(await costOf(`${motion}:flip-idle`, () => flip('p09', false, 0)));
      }, () => onBare(async () => {
        flips.bareBusy.push(await costOf(`${motion}:bare-flip-busy`, repaint));
        flips.bareIdle.push(await costOf(`${motion}:bare-flip-idle`, repaint));
      }));
      figure(`busy flip frame to busy (${flips.busy.length} rounds)`, flips.busy, flips.bareBusy);
      figure(`busy flip frame back to idle (${flips.idle.length} rounds)`, flips.idle, flips.bareIdle);
      const flipRatio = figure('busy flip frame, both ways', flips.busy.concat(flips.idle), flips.bareBusy.concat(flips.bareIdle));

      const product = motion === 'off' ? 'p07' : 'p11';
      const bursts = { listed: [], already: [], bareListed: [], bareAlready: [] };
      await interleaved(rounds(BURST_ROUNDS), async () => {
        // The first run flips rackBusy; the second is the burst with the rack already busy.
        bursts.listed.push(await costOf(`${motion}:burst-listed`, () => run(product, true)));
        await sleep(400); // the keys' fade after the flip is over
        bursts.already.push(await costOf(`${motion}:burst-already`, () => run('p08', true)));
        await idle([product, 'p08']);
      }, () => onBare(async () => {
        bursts.bareListed.push(await costOf(`${motion}:bare-burst-listed`, () => bareRun(`bare-${product}`)));
        bursts.bareAlready.push(await costOf(`${motion}:bare-burst-already`, () => bareRun('bare-p08')));
      }));
      const report = (name, runs) => say(`${name}, medians of ${runs.length}: script ` +
          `${ms(median(runs.map((r) => r.perEvent)) * 1000)} us per event (tasks' total / ${COUNT}), worst task ` +
          `${ms(median(runs.map((r) => r.worstTask)))} ms, ${median(runs.map((r) => r.tasks))} tasks ` +
          `(${median(runs.map((r) => r.deliveryTasks))} delivering events), ${median(runs.map((r) => r.frames))} frames, ` +
          `${ms(median(runs.map((r) => r.total)))} ms from the first event to the last drawn; other units changed: ` +
          `${max(runs.map((r) => r.others))}`);
      report('events for a listed product (busy flip at the first)', bursts.listed);
      report('events for another listed product (rack already busy)', bursts.already);
      const burstRatio = Math.max(
        figure('longest frame of the event burst with the busy flip', bursts.listed.map((r) => r.longestFrame), bursts.bareListed),
        figure('longest frame of the event burst, rack already busy', bursts.already.map((r) => r.longestFrame), bursts.bareAlready));
      const unlisted = await run(`not-listed-${motion}`, false);
      await idle([`not-listed-${motion}`]);
      const perEvent = median(bursts.listed.map((r) => r.perEvent));
      say(`events for an id the rack does not list: script ${ms(unlisted.perEvent * 1000)} us per event; ratio listed/unlisted ` +
          `${unlisted.perEvent > 0 ? (perEvent / unlisted.perEvent).toFixed(2) : 'n/a'}`);
      if (motion === 'off') {
        say(`busy flip frame against the bare page, both ways, motion off: ratio ${flipRatio.toFixed(2)} (no target)`);
        say(`longest frame of the event burst against the bare page, the larger of the two bursts, motion off: ` +
          `ratio ${burstRatio.toFixed(2)} (no target)`);
      }
      target(`page script per event (tasks' total / events), motion ${motion}`, perEvent * 1000, 1000, 'us');
    }
    return targets.every(Boolean);
  }

  // The units' paint as it was before the cheaper layers (shadows, screen rim, segments, ears,
  // screws), for pictures and frames compared in one run: "--look before".
  const BEFORE = '.unit { box-shadow: inset 0 1px rgba(255,255,255,.14), 0 3px 8px rgba(0,0,0,.65); } ' +
    '.unit::before, .unit::after { display: none; } ' +
    '.ear.start { background: none; box-shadow: inset -1px 0 rgba(0,0,0,.38), inset -2px 0 rgba(255,255,255,.07); } ' +
    '.ear.end { background: none; box-shadow: inset 1px 0 rgba(0,0,0,.38), inset 2px 0 rgba(255,255,255,.07); } ' +
    '.hole { height: 13px; border: 0; background: #050505; box-shadow: inset 0 2px 3px rgba(0,0,0,.95), 0 1px 0 rgba(255,255,255,.18); } ' +
    '.hole::before { display: none; } .panel-art { padding: 0; background: none !important; } ' +
    '.screen { box-shadow: 0 1px 0 rgba(255,255,255,.16), 0 -1px 0 rgba(0,0,0,.25); } ' +
    '.dark-true .screen { box-shadow: 0 1px 0 rgba(255,255,255,.07), 0 -1px 0 rgba(0,0,0,.35); } ' +
    '.hole i { box-shadow: 0 2px 3px rgba(0,0,0,.55); } ' +
    '.screen::after { border: 0; background: none; box-shadow: inset 0 2px 5px rgba(0,0,0,.9), inset 0 0 0 1px rgba(0,0,0,.7); }';
  const lookStyle = document.createElement('style');
  if (CONFIG.look === 'before') {
    lookStyle.textContent = BEFORE;
    document.head.appendChild(lookStyle);
  }
  // --style: a stylesheet of the caller's over the page's own (what-if runs, planted faults).
  if (CONFIG.style) {
    const extra = document.createElement('style');
    extra.textContent = CONFIG.style;
    document.head.appendChild(extra);
  }

  const HIDDEN = '.rack-slots > * { visibility: hidden !important; }';

  // Paint layers, one kind switched off per variant ("layers", "shadows": of the units; "frame": of
  // the rack around them; "look": the units before and after their cheaper layers); "as built" twice,
  // as a check of the noise. With --look before, the variants apply over the units' former paint.
  const VARIANTS = {
    layers: [
      ['as built', ''],
      ['as built (again)', ''],
      ['units hidden (no unit paint)', HIDDEN],
      ['no blend modes', '.unit { background-blend-mode: normal !important; }'],
      ['plain plate colour', '.unit { background: #8d8a84 !important; }'],
      ['no box shadows in units', '.unit, .unit *, .unit *::before, .unit *::after { box-shadow: none !important; }'],
      ['no text', '.unit * { color: transparent !important; text-shadow: none !important; }'],
      ['no text shadows (engraving)', '.unit * { text-shadow: none !important; }'],
      ['no rounded corners', '.unit, .unit *, .unit *::after { border-radius: 0 !important; }'],
      ['no screens', '.unit .panel-art { visibility: hidden !important; }'],
      ['no screws', '.unit .hole i { background-image: none !important; }'],
      ['no opacity/filters', '.unit * { filter: none !important; opacity: 1 !important; }'],
    ],
    shadows: [
      ['as built', ''],
      ['as built (again)', ''],
      ['no box shadows in units', '.unit, .unit *, .unit *::before, .unit *::after { box-shadow: none !important; }'],
      ['no unit drop shadow', '.unit { box-shadow: none !important; }'],
      ['no key shadows', '.unit .btn, .unit .icon-btn { box-shadow: none !important; }'],
      ['no screen shadows', '.unit .screen, .unit .screen::after { box-shadow: none !important; }'],
      ['no segment glows', '.unit .gr-meter i { box-shadow: none !important; }'],
      ['no hole and screw shadows', '.unit .hole, .unit .hole i { box-shadow: none !important; }'],
      ['no ear lines', '.unit .ear { background: none !important; box-shadow: none !important; }'],
      ['no texture', '.unit { background-image: var(--sheen), var(--plate) !important; background-size: auto !important; ' +
        'background-position: 0 0 !important; background-blend-mode: soft-light, normal !important; }'],
      ['no sheen', '.unit { background-image: url("/tex/brushed.png"), var(--plate) !important; ' +
        'background-size: 512px 192px, auto !important; background-blend-mode: overlay, normal !important; }'],
    ],
    contain: [
      ['as built', ''],
      ['as built (again)', ''],
      ['slots contain: strict', '.rack-slots { contain: strict; }'],
      ['slots contain: content', '.rack-slots { contain: content; }'],
      ['slots contain: layout', '.rack-slots { contain: layout; }'],
      ['slots contain: paint', '.rack-slots { contain: paint; }'],
      ['slots contain: size', '.rack-slots { contain: size; }'],
    ],
    flip: [
      ['as built', ''],
      ['as built (again)', ''],
      ['no key transitions', '.btn, .icon-btn { transition: none !important; }'],
      ['keys not faded when disabled', '.btn:disabled { opacity: 1 !important; }'],
      ['units hidden (no unit paint)', HIDDEN],
      ['rack hidden (nothing painted)', '.rack { visibility: hidden !important; }'],
      ['wall and rack plain', '.hub.wall, .rack, .rack *, .rack *::before, .rack *::after { background: #333 !important; box-shadow: none !important; border-radius: 0 !important; text-shadow: none !important; }'],
    ],
    look: [
      ['before', BEFORE],
      ['after', ''],
      ['before (again)', BEFORE],
      ['after (again)', ''],
    ],
    frame: [
      ['as built', ''],
      ['as built (again)', ''],
      ['units hidden (no unit paint)', HIDDEN],
      ['no rails', '.rack-inner::before, .rack-inner::after { display: none !important; }'],
      ['no cheeks (plain wood colour)', '.cheek { background: #5a3a22 !important; box-shadow: none !important; }'],
      ['header plate plain', '.unit-1u { background: #1c1c1c !important; box-shadow: none !important; }'],
      ['wall plain', '.hub.wall { background: #2a2622 !important; }'],
      ['no rack shadow', '.rack { box-shadow: none !important; }'],
    ],
  };

  // The stimulus of the ablation: every Install key turns disabled or enabled at each animation
  // frame, as in a busy flip; answers the frame intervals over `duration` ms.
  async function togglingKeys(duration) {
    const keys = [...document.querySelectorAll('.u-body > .btn-primary')];
    const list = [];
    let last = 0;
    let flag = false;
    await new Promise((resolve) => {
      const begin = nativeNow();
      const tick = (t) => {
        if (last) list.push(t - last);
        last = t;
        flag = !flag;
        for (const key of keys) key.disabled = flag;
        if (nativeNow() - begin < duration) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    for (const key of keys) key.disabled = false;
    return list;
  }

  async function ablation() {
    await mainScreen();
    await setMotion(false);
    mixTones();
    const style = document.createElement('style');
    document.head.appendChild(style);
    const variants = VARIANTS[CONFIG.set] || VARIANTS.layers;
    const frames = variants.map(() => []);
    const rounds = CONFIG.rounds || 6;
    for (let r = 0; r < rounds; r += 1) {
      for (let k = 0; k < variants.length; k += 1) {
        const v = (k + r) % variants.length;
        style.textContent = variants[v][1];
        await sleep(150);
        // The lines let page_bench.py read the processes' CPU time around the stimulus.
        await say(`MARK ${v} begin`);
        await sleep(100);
        if (CONFIG.stimulus === 'flip') {
          frames[v].push(Math.max(await flip('p09', true, 100), await flip('p09', false, 100)));
          await say(`MARK ${v} end 2`);
        } else {
          const list = await togglingKeys(700);
          frames[v].push(median(list));
          await say(`MARK ${v} end ${list.length}`);
        }
        await sleep(100);
      }
    }
    style.textContent = '';
    const base = median(frames[0]);
    say(CONFIG.stimulus === 'flip'
      ? `ablation: the longer busy-flip frame of a flip and its flip back, motion off, median of ${rounds} interleaved rounds`
      : `ablation: median frame while every unit's Install key turns disabled and back at each frame, motion off, ` +
        `${rounds} interleaved rounds of 0.7 s per variant`);
    say(`VARIANTS ${JSON.stringify(variants.map(([name]) => name))}`);
    variants.forEach(([name], v) => {
      const m = median(frames[v]);
      say(`  ${name.padEnd(30)} median ${ms(m).padStart(6)} ms  (rounds ${ms(Math.min(...frames[v]))}-${ms(max(frames[v]))})  ratio ${(m / base).toFixed(2)}`);
    });
    return true;
  }

  async function shot() {
    await mainScreen();
    await setMotion(false);
    mixTones();
    await sleep(500);
    say('SHOT');
    await sleep(4000); // the picture is taken meanwhile
    return true;
  }

  const modes = { bench, ablation, shot };
  (modes[CONFIG.mode] || bench)().then(
    (met) => post('__test_done', { passed: met ? 1 : 0, failed: met ? 0 : 1 }),
    (err) => {
      say(`FAIL - ${err}`);
      post('__test_done', { passed: 0, failed: 1 });
    },
  );
})();
