// The rack's layout measured in the browser: titles drawn whole, status texts with room, the
// header's tab row and keys at narrow widths.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'an@example.com', name: 'An' };
const start = (lang, state = hubState, answers = {}) => ({
  storage: { 'kvo-hub-lang': lang },
  answers: { account_load: { value: ACCOUNT }, hub_load: { value: state }, ...answers },
});
const ready = async (page) => {
  await page.locator('.rack-slots article.unit').first().waitFor();
  await page.evaluate(() => document.fonts.ready);
};
// A product view with the fields the rack reads.
function view(id, name, category, status, extra = {}) {
  return {
    id, name, kind: 'plugin', icon: 'none', category, formats: ['VST3'], soon: false,
    tagline: { vi: '', en: '' }, description: { vi: '', en: '' }, features: { vi: [], en: [] },
    manual: { vi: '', en: '' }, latest: { version: '1.0.0', notes: '', url: 'https://example.test/x.pkg' },
    latest_error: '', installed: null, status, ...extra,
  };
}

// Names and category lines with marks stacked above capitals and set below them.
const MARKS = {
  ...hubState,
  products: [
    view('m-1', 'KVO Ẫn Ậu', { vi: 'Ấm · Ổn định', en: 'Warm' }, 'available'),
    view('m-2', 'Ổ Ỷ Ợ Ễ', { vi: 'Bộ lọc', en: 'Filter' }, 'available'),
    view('m-3', 'Quỳnh Ỵ', { vi: 'Tiếng ồn', en: 'Noise' }, 'available'),
  ],
};

// One unit for every row of the status texts, with the longest versions, and the progress entries
// that give the rest.
const V = '10.12.3';
const inst = (version) => ({ version, locations: [{ format: 'VST3', path: '/v/x.vst3', version }] });
const STATUSES = {
  ...hubState,
  products: [
    view('st-update', 'Alpha', { vi: 'Thử', en: 'Test' }, 'update', { latest: { version: V, notes: '', url: 'https://example.test/a.pkg' }, installed: inst(V) }),
    view('st-installed', 'Beta', { vi: 'Thử', en: 'Test' }, 'installed', { installed: inst(V) }),
    view('st-noversion', 'Gamma', { vi: 'Thử', en: 'Test' }, 'installed', { kind: 'app', installed: inst('') }),
    view('st-available', 'Delta', { vi: 'Thử', en: 'Test' }, 'available', { latest: { version: V, notes: '', url: 'https://example.test/d.pkg' } }),
    view('st-offline', 'Epsilon', { vi: 'Thử', en: 'Test' }, 'offline', { latest: null }),
    view('st-nobuild', 'Zeta', { vi: 'Thử', en: 'Test' }, 'unreleased', { latest: { version: V, notes: '', url: '' } }),
    view('st-soon', 'Eta', { vi: 'Thử', en: 'Test' }, 'unreleased', { latest: null }),
    view('st-download', 'Theta', { vi: 'Thử', en: 'Test' }, 'available'),
    view('st-waiting', 'Iota', { vi: 'Thử', en: 'Test' }, 'available'),
    view('st-install', 'Kappa', { vi: 'Thử', en: 'Test' }, 'update', { installed: inst(V) }),
  ],
};
const PROGRESS = [
  { id: 'st-download', phase: 'download', progress: 1, error: '' },
  { id: 'st-waiting', phase: 'download', progress: -1, error: '' },
  { id: 'st-install', phase: 'install', progress: -1, error: '' },
];

// The status texts that do not show whole, and any whose hover text is not the whole text.
const cutStatuses = (page) =>
  page.locator('.rack-slots .u-text').evaluateAll((texts) =>
    texts
      .filter((el) => el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight + 1 || el.title !== el.textContent)
      .map((el) => `${el.textContent} (${el.clientWidth} px wide, title "${el.title}")`));

// The box around the pixels in which two pictures of the same size differ, or null.
const differing = (page, a, b) =>
  page.evaluate(async ([one, two]) => {
    const pixels = async (data) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return context.getImageData(0, 0, bitmap.width, bitmap.height);
    };
    const [x, y] = [await pixels(one), await pixels(two)];
    let found = null;
    for (let i = 0; i < x.data.length; i += 4) {
      const delta = Math.max(...[0, 1, 2].map((c) => Math.abs(x.data[i + c] - y.data[i + c])));
      if (delta <= 8) continue;
      const [px, py] = [(i / 4) % x.width, Math.floor(i / 4 / x.width)];
      found ??= { left: px, top: py, right: px, bottom: py };
      Object.assign(found, {
        left: Math.min(found.left, px), right: Math.max(found.right, px),
        top: Math.min(found.top, py), bottom: Math.max(found.bottom, py),
      });
    }
    return found;
  }, [a.toString('base64'), b.toString('base64')]);

// The unit titles of which anything is cut off: each title's surroundings are pictured as laid out
// and again with every clip inside the title lifted; ink that appears only then was cut.
async function clippedTitles(page) {
  const cut = [];
  const titles = page.locator('.rack-slots .u-title');
  for (let i = 0; i < (await titles.count()); i += 1) {
    const title = titles.nth(i);
    await title.evaluate((el) => el.scrollIntoView({ block: 'center' }));
    const r = await title.evaluate((el) => {
      const b = el.getBoundingClientRect();
      return { x: Math.round(b.left) - 4, y: Math.round(b.top) - 16, width: Math.round(b.width) + 8, height: Math.round(b.height) + 32 };
    });
    const shown = await page.screenshot({ clip: r });
    await title.evaluate((el) => el.classList.add('probe-unclipped'));
    const whole = await page.screenshot({ clip: r });
    await title.evaluate((el) => el.classList.remove('probe-unclipped'));
    const where = await differing(page, shown, whole);
    if (where) cut.push(`${(await title.innerText()).replace('\n', ' / ')} at ${JSON.stringify(where)}`);
  }
  return cut;
}

const box = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, width: r.width, centre: r.left + r.width / 2 };
});

// The tab row: how far it is scrolled, whether it overflows, the mask over its edges, and which of
// its keys lie wholly inside it.
const tabRow = (page) =>
  page.locator('.u1-body .tabs:not(.rack-tab)').evaluate((row) => {
    const r = row.getBoundingClientRect();
    const mask = getComputedStyle(row).maskImage || getComputedStyle(row).webkitMaskImage || 'none';
    return {
      left: row.scrollLeft,
      overflows: row.scrollWidth > row.clientWidth,
      mask,
      whole: [...row.querySelectorAll('button')].map((b) => {
        const k = b.getBoundingClientRect();
        return k.left >= r.left - 0.5 && k.right <= r.right + 0.5;
      }),
    };
  });
// A mask that fades the row out at its start, its end, or both.
const fades = (mask) => ({
  start: /^linear-gradient\(90deg, (rgba\(0, 0, 0, 0\)|transparent)/.test(mask),
  end: /(rgba\(0, 0, 0, 0\)|transparent)( 100%)?\)$/.test(mask),
});
// Waits until the tab row is in the state `wanted` accepts: its fade follows a resize or a scroll
// only after the page has drawn again. A time-out names the state last seen.
async function rowWhen(page, wanted, what) {
  let last;
  try {
    return await waitFor(async () => {
      last = await tabRow(page);
      return wanted(last) && last;
    }, what);
  } catch (error) {
    throw new Error(`${error.message}; last seen ${JSON.stringify(last)}`);
  }
}

export default [
  ...['vi', 'en'].map((lang) => ({
    name: `unit titles (${lang}): marks above and below capitals drawn whole on every tab, 900 to 1600 px`,
    ...start(lang, MARKS),
    async run({ page }) {
      await ready(page);
      await page.addStyleTag({ content: '.probe-unclipped, .probe-unclipped * { overflow: visible !important; }' });
      await page.mouse.move(0, 0);
      const cut = [];
      for (const width of [900, 1120, 1600]) {
        await page.setViewportSize({ width, height: 720 });
        // All, Coming soon (the filler), My Rack (the empty slots).
        for (const tab of [page.locator('.tabs button').nth(0), page.locator('.tabs button').nth(3), page.locator('.rack-tab button')]) {
          await tab.click();
          await page.mouse.move(0, 0);
          cut.push(...(await clippedTitles(page)).map((what) => `${width} px: ${what}`));
        }
      }
      assert.deepEqual([...new Set(cut.map((line) => line.replace(/ at .*/, '')))], [], cut.join('\n'));
    },
  })),
  ...['vi', 'en'].map((lang) => ({
    name: `status texts (${lang}): every row of the table whole at 1120 and 900 px, with the whole text on hover`,
    ...start(lang, STATUSES),
    async run({ page, mock }) {
      await ready(page);
      for (const entry of PROGRESS) await mock.emit('hub-progress', entry);
      await page.locator('.unit[data-id="st-install"] .btn .spin').waitFor();
      const texts = await page.locator('.rack-slots .u-text').allTextContents();
      assert.equal(new Set(texts).size, STATUSES.products.length, `one text per row: ${texts.join(' | ')}`);
      for (const width of [1120, 900]) {
        await page.setViewportSize({ width, height: 720 });
        assert.deepEqual(await cutStatuses(page), [], `at ${width} px`);
      }
    },
  })),
  {
    name: 'tab row at 900 and 1000 px: a vertical wheel scrolls it, the hidden side fades, the chosen tab comes into view',
    ...start('vi'),
    async run({ page }) {
      await ready(page);
      const row = page.locator('.u1-body .tabs:not(.rack-tab)');
      const keys = row.locator('button');
      for (const width of [900, 1000]) {
        await page.setViewportSize({ width, height: 720 });
        await row.evaluate((el) => { el.scrollLeft = 0; });
        await rowWhen(page, (r) => r.overflows && !r.whole[3] && fades(r.mask).end && !fades(r.mask).start,
          `"Sắp ra mắt" out of sight and only the end faded at ${width} px`);

        // The wheel turned over the row scrolls it sideways to its end, where the start fades instead.
        const b = await box(row);
        await page.mouse.move(b.centre, (await row.boundingBox()).y + 10);
        await page.mouse.wheel(0, 100);
        await waitFor(async () => (await tabRow(page)).left > 0, `the row scrolled by the wheel at ${width} px`);
        await page.mouse.wheel(0, 2000);
        await rowWhen(page, (r) => r.whole[3] && fades(r.mask).start && !fades(r.mask).end,
          `the row at its end with only the start faded at ${width} px`);

        // Chosen without the pointer scrolling it (a script's click): the key comes into view.
        await row.evaluate((el) => { el.scrollLeft = 0; });
        await keys.nth(3).evaluate((el) => el.click());
        await waitFor(async () => (await tabRow(page)).whole[3], `"Sắp ra mắt" scrolled into view at ${width} px`);
        // Back to "Tất cả" through the avatar: the first key comes back into view.
        await page.locator('.avatar-btn').click();
        await page.locator('.avatar-btn').click();
        await page.locator('.tabs button.on', { hasText: 'Tất cả' }).waitFor();
        await waitFor(async () => (await tabRow(page)).whole[0], `"Tất cả" scrolled into view at ${width} px`);
      }
      await page.setViewportSize({ width: 1600, height: 720 });
      await rowWhen(page, (r) => !r.overflows && r.mask === 'none' && r.whole.every(Boolean),
        'all tabs whole and no fade at 1600 px');
    },
  },
  ...['vi', 'en'].map((lang) => ({
    name: `motion key (${lang}): lamp only and centred up to 1440 px, with its caption above`,
    ...start(lang),
    async run({ page }) {
      await ready(page);
      const key = page.locator('.motion-btn');
      for (const width of [900, 1120, 1440]) {
        await page.setViewportSize({ width, height: 720 });
        const outer = await box(key);
        const lamp = await box(key.locator('.hw-led'));
        // 12 px of padding on either side of the 6 px lamp.
        assert.ok(Math.abs(outer.width - 30) < 0.5, `key ${outer.width} px wide at ${width} px`);
        assert.ok(Math.abs(outer.centre - lamp.centre) < 0.5, `lamp off-centre by ${lamp.centre - outer.centre} px at ${width} px`);
      }
      await page.setViewportSize({ width: 1600, height: 720 });
      await waitFor(async () => (await box(key)).width > 60, 'the caption back above 1440 px');
      assert.ok((await box(key.locator('span'))).width > 30);
    },
  })),
];
