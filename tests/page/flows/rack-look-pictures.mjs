// Pictures of the rack at the window's widths, in both languages: a download running, an update
// available and an offline unit on "All", then the "Coming soon" tab. Written into the build folder.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const [glimra, tamrik, pellow, vossel, nadrel] = hubState.products;
const offline = {
  ...tamrik, id: 'brisk', name: 'KVO Brisk', icon: 'eq', category: { vi: 'Cân bằng', en: 'Equaliser' },
  latest: null, latest_error: 'network', status: 'offline',
};
const RACK = { ...hubState, products: [glimra, tamrik, offline, pellow, vossel, nadrel] };
const WIDTHS = [900, 1000, 1120, 1600];

export default [
  {
    name: 'pictures: All with a download, an update and an offline unit; Coming soon; 900 to 1600 px, vi and en',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { account_load: { value: ACCOUNT }, hub_load: { value: RACK } },
    viewport: { width: 1120, height: 720 },
    async run({ page, mock, out }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      await mock.emit('hub-progress', { id: 'kvo-tamrik', phase: 'download', progress: 0.42, error: '' });
      await page.evaluate(() => document.fonts.ready);
      for (const lang of ['vi', 'en']) {
        await page.locator('.lang-sw button', { hasText: lang.toUpperCase() }).click();
        for (const width of WIDTHS) {
          await page.setViewportSize({ width, height: 720 });
          await page.locator('.tabs button').first().click();
          await page.mouse.move(0, 0);
          await page.waitForTimeout(250);
          await page.screenshot({ path: `${out}/rack-look-${lang}-${width}-all.png` });
          const downloading = page.locator('.unit[data-id="kvo-tamrik"] .u-text');
          assert.equal(await downloading.evaluate((el) => el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth), true);
          await page.locator('.tabs button').nth(3).click();
          await page.mouse.move(0, 0);
          // The row scrolls the chosen key into sight.
          await waitFor(
            () =>
              page.locator('.tabs button.on').evaluate((key) => {
                const [k, row] = [key.getBoundingClientRect(), key.parentElement.getBoundingClientRect()];
                return k.left >= row.left && k.right <= row.right;
              }),
            `the chosen "Coming soon" tab in sight at ${width} px`,
          );
          await page.waitForTimeout(250);
          await page.screenshot({ path: `${out}/rack-look-${lang}-${width}-soon.png` });
        }
      }
    },
  },
];
