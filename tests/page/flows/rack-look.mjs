// The rack's layout measured in the browser: the header's keys at narrow widths.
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
const box = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, width: r.width, centre: r.left + r.width / 2 };
});

export default [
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
