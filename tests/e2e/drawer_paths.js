// Driver of the real page (injected by kvo-rack-harness in its "paths" mode): the location rows of
// KVO Tamrik's drawer at 1600 and 900 px and of the app Pellow's at 900 and 1600 px, read as drawn.
//
// To the test: "SIZE <width> <ack y>" makes the window that wide, "SHOT <name> <ack y>" pictures it;
// after either the pointer moves to (3, ack y), which lets the page go on.
(function () {
  const { say, check, until, $, unit, ask, run } = window.__driver;
  const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // Slack for sub-pixel rounding between a measured text and its box.
  const ROUNDING = 0.5;

  // Everything drawn: fonts in, the drawer's slide-in over, two frames past.
  async function settled() {
    await document.fonts.ready;
    const finite = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
    await frame();
    await frame();
  }

  async function resize(width) {
    await ask(`SIZE ${width}`);
    await until(() => window.innerWidth === width, `a window ${width} px wide`);
    await settled();
  }

  // The width `text` takes in the font of `el`, laid out on its own, away from the page's code.
  function natural(el, text) {
    const style = getComputedStyle(el);
    const probe = document.createElement('span');
    for (const name of ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'fontStretch', 'fontVariantNumeric',
      'fontFeatureSettings', 'fontKerning', 'letterSpacing', 'wordSpacing']) {
      probe.style[name] = style[name];
    }
    Object.assign(probe.style, { position: 'fixed', left: '0', top: '0', visibility: 'hidden', whiteSpace: 'nowrap' });
    probe.textContent = text;
    document.body.appendChild(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width;
  }

  const chars = (text) => Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (s) => s.segment);

  // One location row as drawn: whole when the path fits, else "…" and as much of the path's end as
  // fits beside it; no character cut by the box; the whole path as tooltip. Answers whether it was cut.
  function checkRow(li, width, ending) {
    const el = li.querySelector('.path');
    const path = el.title;
    const shown = el.textContent;
    const name = path.slice(path.lastIndexOf('/') + 1);
    const what = `${width} px, ${ending}`;
    check(path.startsWith('/') && path.endsWith(ending), `${what}: the tooltip is the whole path (${path})`);
    const box = el.getBoundingClientRect();
    const available = box.width;
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    check(text.left >= box.left - ROUNDING && text.right <= box.right + ROUNDING,
      `${what}: drawn inside its box, no character cut (text ${text.left.toFixed(1)}..${text.right.toFixed(1)}, ` +
        `box ${box.left.toFixed(1)}..${box.right.toFixed(1)})`);
    const full = natural(el, path);
    if (shown === path) {
      check(full <= available + ROUNDING, `${what}: shown whole, and it fits (${full.toFixed(1)} of ${available.toFixed(1)} px)`);
      say(`# ${what}: "${shown}"`);
      return false;
    }
    const kept = shown.slice(1);
    check(shown.startsWith('…') && path.endsWith(kept),
      `${what}: cut at its start: "…" and the end of the path ("${shown}")`);
    check(full > available - 2 * ROUNDING, `${what}: cut only because the whole path (${full.toFixed(1)} px) does not fit ${available.toFixed(1)} px`);
    // As much of the end as fits: one character more would not.
    const parts = chars(path);
    const more = parts.slice(Math.max(0, parts.length - chars(kept).length - 1)).join('');
    const wider = natural(el, `…${more}`);
    check(wider > available - 2 * ROUNDING, `${what}: keeps all the end that fits ("…${more}" takes ${wider.toFixed(1)} px)`);
    const named = natural(el, `…${name}`) <= available - 2 * ROUNDING;
    if (named) check(kept.endsWith(name), `${what}: ends with the whole file name ${name}`);
    else check(name.endsWith(kept), `${what}: the file name alone does not fit: the end of it`);
    say(`# ${what}: "${shown}"`);
    return true;
  }

  async function openDrawer(id) {
    unit(id).querySelector('.u-title').click();
    await until(() => $(`.slot.open .drawer-tray`) && unit(id).closest('.slot')?.classList.contains('open'), `the drawer of ${id}`);
    await settled();
  }

  const rows = () => [...document.querySelectorAll('.slot.open .locs li')];

  async function main() {
    const first = await until(() => $('.hub.wall') || button('Vào Hub'), 'the main or the welcome screen');
    if (!first.classList.contains('hub')) first.click();
    await until(() => unit('kvo-tamrik') && unit('pellow'), 'the rack lists the catalog');

    await openDrawer('kvo-tamrik');
    for (const width of [1600, 900]) {
      await resize(width);
      const [vst3, au] = rows();
      check(rows().length === 2, `${width} px: two location rows for VST3 and AU (${rows().length})`);
      check(checkRow(vst3, width, '/Library/Audio/Plug-Ins/VST3/KVO Tamrik.vst3'), `${width} px: the VST3 path is cut`);
      check(checkRow(au, width, '/Library/Audio/Plug-Ins/Components/KVO Tamrik.component'), `${width} px: the AU path is cut`);
      await ask(`SHOT tamrik-${width}`);
    }

    // The app's short path: cut at 900 px as the rule says, whole once the window is wide again.
    await openDrawer('pellow');
    check(rows().length === 1, `the app has one location row (${rows().length})`);
    checkRow(rows()[0], 900, '/Applications/Pellow.app');
    await resize(1600);
    check(!checkRow(rows()[0], 1600, '/Applications/Pellow.app'), '1600 px: the short path is whole, without "…"');
    await ask('SHOT pellow-1600');
  }

  run(main);
})();
