// Faceplates in the browser: the green plate (never assigned by the rule, so forced here), the
// title's hover ink, and what reduced motion stops and keeps.
import { assert, waitFor } from '../flow_kit.mjs';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };

function view(id, name, icon, status, extra = {}) {
  return {
    id, name, kind: 'plugin', icon, color: '', category: { vi: 'Thử', en: 'Test' }, tagline: { vi: '', en: '' },
    description: { vi: '', en: '' }, formats: ['VST3'], soon: false, aax_shipped: false,
    features: { vi: [], en: [] }, bundle: '', app_name: '', win_exe: '', win_silent_args: [], feed: '',
    feed_kind: 'plugin', downloads: {}, pkg_ids: [], manual: { vi: '', en: '' }, hidden: false,
    latest: { version: '1.0.0', notes: '', url: 'https://example.com/x.dmg' }, latest_error: '',
    installed: null, status, ...extra,
  };
}

const HUB = {
  source: 'dev', os: 'macos', hub_version: '1.2.9',
  products: [
    view('kvo-glimra', 'KVO Glimra', 'bus', 'available'),
    view('kvo-tamrik', 'KVO Tamrik', 'meter', 'update', { installed: { version: '0.9.0', locations: [] } }),
    view('x-eq', 'Brisk', 'eq', 'available'),
  ],
};

const START = {
  storage: { 'kvo-hub-lang': 'en', 'kvo-hub-motion': 'on' },
  answers: { account_load: { value: ACCOUNT }, hub_load: { value: HUB } },
};

// Running stylesheet animations inside the screens, and those of "hot" lamps.
const running = (page) =>
  page.evaluate(() => {
    const live = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.target?.closest);
    return {
      screens: live.filter((a) => a.effect.target.closest('.panel-art')).length,
      hot: live.filter((a) => a.effect.target.matches('.led.hot')).length,
    };
  });

export default [
  {
    name: 'a unit forced to the green tone shows the green plate and light inks',
    ...START,
    async run({ page, out }) {
      const unit = page.locator('.rack-slots .unit').first();
      await unit.waitFor();
      await unit.evaluate((el) => {
        el.className = el.className.replace(/\btone-\w+/, 'tone-green').replace(/\bdark-\w+/, '') + ' dark-true';
      });
      // The name's colour eases over; wait for it to settle.
      await waitFor(
        () => unit.evaluate((el) => getComputedStyle(el.querySelector('.u-name')).color === 'rgb(246, 239, 224)'),
        'the light name ink',
      );
      const look = await unit.evaluate((el) => ({
        background: getComputedStyle(el).backgroundImage,
        blend: getComputedStyle(el).backgroundBlendMode,
        name: getComputedStyle(el.querySelector('.u-name')).color,
        cat: getComputedStyle(el.querySelector('.u-cat')).color,
      }));
      assert.match(look.background, /rgb\(95, 122, 104\) 0%, rgb\(71, 95, 80\) 55%, rgb\(54, 73, 61\) 100%/);
      assert.match(look.background, /tex\/brushed\.png/);
      assert.equal(look.blend, 'soft-light, soft-light, normal');
      assert.equal(look.name, 'rgb(246, 239, 224)');
      assert.equal(look.cat, 'rgb(221, 214, 203)');
      await page.locator('.u-title').first().hover();
      await waitFor(
        () => unit.evaluate((el) => getComputedStyle(el.querySelector('.u-name')).color === 'rgb(255, 255, 255)'),
        'the hover ink on a dark plate',
      );
      await page.mouse.move(0, 0);
      await unit.screenshot({ path: `${out}/faceplates-green.png` });
    },
  },
  {
    name: 'light plates: dark ink that turns accent-deep under the pointer',
    ...START,
    async run({ page }) {
      const unit = page.locator('.rack-slots .unit.tone-silver').first();
      await unit.waitFor();
      const name = unit.locator('.u-name');
      assert.equal(await name.evaluate((el) => getComputedStyle(el).color), 'rgb(28, 26, 23)');
      await unit.locator('.u-title').hover();
      await waitFor(
        () => name.evaluate((el) => getComputedStyle(el).color === 'rgb(194, 58, 34)'),
        'the hover ink on a light plate',
      );
    },
  },
  {
    name: 'reduced motion stops the screens without their stills; the hot lamp pulses on',
    ...START,
    async run({ page }) {
      await page.locator('.rack-slots .screen.grs').waitFor();
      const before = await running(page);
      assert.ok(before.screens > 0, 'the screens move at first');
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await waitFor(async () => (await running(page)).screens === 0, 'the screens to stop');
      assert.ok((await running(page)).hot > 0, 'a hot lamp still pulses');
      // Plain look, not the motion-off still: no gain-reduction segment lit.
      const lit = await page.locator('.gr-meter i').evaluateAll((els) =>
        els.filter((el) => getComputedStyle(el).opacity === '1').length);
      assert.equal(lit, 0);
      assert.equal(await page.locator('.panel-art animate, .panel-art animateTransform').count(), 0);
    },
  },
  {
    name: 'motion off: the stills, and no vector movement created',
    storage: { 'kvo-hub-lang': 'en', 'kvo-hub-motion': 'off' },
    answers: START.answers,
    async run({ page }) {
      await page.locator('.no-motion .rack-slots .screen.grs').waitFor();
      assert.equal((await running(page)).screens, 0);
      const lit = await page.locator('.gr-meter i').evaluateAll((els) =>
        els.map((el) => getComputedStyle(el).opacity));
      assert.deepEqual(lit, ['1', '1', '1', '1', ...Array(10).fill('0.12')]);
      assert.equal(await page.locator('.panel-art animate, .panel-art animateTransform').count(), 0);
      const needle = await page.locator('.meter .needle').getAttribute('transform');
      assert.equal(needle, 'rotate(2.17 120 246)');
      const bar = await page.locator('.vocal .spec rect').first().evaluate((el) => getComputedStyle(el).transform);
      assert.equal(bar, 'matrix(1, 0, 0, 0.5, 0, 0)');
    },
  },
];
