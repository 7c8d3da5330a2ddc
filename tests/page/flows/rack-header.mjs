// The header unit and the listing: tabs and counts, the NEW chip, switches, narrow windows.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'an@example.com', name: '' };
const setup = (extra = {}) => ({
  storage: { 'kvo-hub-lang': 'en' },
  answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState }, ...extra },
});
const listed = (page) => page.locator('.rack-slots article.unit').evaluateAll((units) => units.map((u) => u.dataset.id));
const visible = (locator) => locator.evaluate((el) => getComputedStyle(el).display !== 'none');

export default [
  {
    name: 'tabs list their products; counts, blanks and the NEW chip outside the current tab',
    ...setup(),
    viewport: { width: 1600, height: 900 },
    async run({ page }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      assert.deepEqual(await page.locator('.unit-1u .tabs em').allInnerTexts(), ['5', '2', '1', '2', '2']);
      assert.deepEqual(await listed(page), ['kvo-glimra', 'kvo-tamrik', 'pellow', 'kvo-vossel', 'nadrel']);
      assert.ok(await visible(page.locator('.new-chip .chip-label')), 'the NEW caption shows above 1440 px');
      assert.ok(await visible(page.locator('.unit-1u .tabs em').first()), 'counts show above 1440 px');

      await page.locator('.tabs button', { hasText: 'App' }).click();
      assert.deepEqual(await listed(page), ['pellow']);
      assert.equal(await page.locator('.new-chip b').innerText(), '1', 'the update outside the tab still counts');
      assert.equal(await page.locator('.tabs button.on').innerText(), 'APP\n1');

      await page.locator('.tabs button', { hasText: 'Coming soon' }).click();
      assert.deepEqual(await listed(page), ['kvo-vossel', 'nadrel']);
      assert.equal(await page.locator('.unit.blank:not(.empty-slot) .u-name').innerText(), 'COMING SOON');
      assert.equal(await page.locator('.unit.blank .vents i').count(), 22);

      await page.locator('.tabs button', { hasText: 'My Rack' }).click();
      assert.deepEqual(await listed(page), ['kvo-glimra', 'pellow']);
      assert.equal(await page.locator('.unit.blank.empty-slot').count(), 3);
      assert.equal(await page.locator('.empty-slot .u-cat').first().innerText(), 'ADD MORE FROM THE ALL TAB');
    },
  },
  {
    name: 'the switches: motion, language, avatar and refresh',
    ...setup(),
    async run({ page, mock }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      const motion = page.locator('.motion-btn');
      assert.equal(await motion.getAttribute('title'), 'Turn animation off');
      await motion.click();
      await page.locator('.hub.wall.no-motion').waitFor();
      assert.equal(await motion.getAttribute('title'), 'Turn animation on');
      assert.equal((await mock.storage())['kvo-hub-motion'], 'off');

      await page.locator('.lang-sw button', { hasText: 'VI' }).click();
      await page.locator('.lang-sw button.on', { hasText: 'VI' }).waitFor();
      assert.equal(await page.locator('.lang-sw').getAttribute('title'), 'Ngôn ngữ');
      assert.equal(await page.locator('.unit[data-id="kvo-tamrik"] .u-text').innerText(), 'Bản 2.0.1 · chưa cài');

      const avatar = page.locator('.avatar-btn');
      assert.equal(await avatar.innerText(), 'A');
      assert.equal(await avatar.getAttribute('title'), 'an@example.com');
      await avatar.click();
      await page.locator('.avatar-btn.on').waitFor();
      assert.equal(await page.locator('.rack-slots article.unit').count(), 0);
      await avatar.click();
      await page.locator('.tabs button.on', { hasText: 'Tất cả' }).waitFor();

      await page.locator('.icon-btn.refresh').click();
      await mock.waitForCall('hub_load', 2);
    },
  },
  {
    name: 'no state yet: the loading notice with refresh usable; an empty tab says so',
    ...setup({ hub_load: [{ error: 'network' }, { value: { ...hubState, products: hubState.products.slice(0, 2) } }] }),
    async run({ page, mock }) {
      await page.getByText('Loading products…').waitFor();
      await waitFor(async () => page.locator('.icon-btn.refresh').isEnabled(), 'refresh enabled after the failure');
      await page.locator('.icon-btn.refresh').click();
      await page.locator('.rack-slots article.unit').first().waitFor();
      await page.locator('.tabs button', { hasText: 'App' }).click();
      await page.getByText('Nothing here yet.').waitFor();
      assert.equal(await page.locator('.new-chip').count(), 1);
      assert.equal((await mock.calls('hub_load')).length, 2);
    },
  },
  {
    name: 'at 1120 px no counts, no NEW caption, no groove; at 1000 px no panel art',
    ...setup(),
    async run({ page }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      assert.equal(await visible(page.locator('.unit-1u .tabs em').first()), false);
      assert.equal(await visible(page.locator('.new-chip .chip-label')), false);
      assert.equal(await visible(page.locator('.u1-sep')), false);
      assert.ok(await visible(page.locator('.unit .panel-art').first()));
      await page.setViewportSize({ width: 1000, height: 720 });
      await waitFor(async () => !(await visible(page.locator('.unit .panel-art').first())), 'panel art hidden');
    },
  },
];
