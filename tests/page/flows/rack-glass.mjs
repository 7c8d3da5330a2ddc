// The glass of the dialogs and the toast: blurred and translucent where the browser draws the
// blur (this one does), dense in the same colour where the shell says it cannot, with the same
// border, highlight and shadow.
import { assert, pauseClockSoon } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };

const look = (locator) =>
  locator.evaluate((el) => {
    const style = getComputedStyle(el);
    return {
      background: style.backgroundColor,
      blur: style.backdropFilter,
      border: `${style.borderTopWidth} ${style.borderTopStyle} ${style.borderTopColor}`,
      shadow: style.boxShadow,
    };
  });
const markRoot = (page, on) =>
  page.evaluate((value) => document.documentElement.classList.toggle('no-backdrop-blur', value), on);

export default [
  {
    name: 'glass: translucent and blurred by default, dense where the root is marked, the rest of its look kept',
    storage: { 'kvo-hub-lang': 'en' },
    answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState }, hub_open: { error: 'not_installed' } },
    async run({ page }) {
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('no-backdrop-blur')), false);
      // The page's clock stands still, so the toast stays however long the steps below take.
      await page.clock.install();
      await page.reload();
      await page.locator('.unit[data-id="pellow"]').waitFor();
      await pauseClockSoon(page);
      await page.locator('.unit[data-id="pellow"] .btn.ghost-pill').click();
      const toast = page.locator('.toast');
      await toast.waitFor();
      await page.locator('.unit[data-id="kvo-glimra"] .u-title').click();
      await page.locator('.drawer-tray .btn.danger-outline').click();
      const dialog = page.locator('.overlay .dialog');
      await dialog.waitFor();

      for (const [name, glass] of [['dialog', dialog], ['toast', toast]]) {
        const blurred = await look(glass);
        assert.equal(blurred.background, 'rgba(18, 20, 24, 0.86)', `${name}: the translucent glass`);
        assert.equal(blurred.blur, 'blur(20px) saturate(1.4)', `${name}: the backdrop blur`);
        await markRoot(page, true);
        const dense = await look(glass);
        assert.equal(dense.background, 'rgb(18, 20, 24)', `${name}: dense glass in the same colour`);
        assert.deepEqual({ ...dense, background: '', blur: '' }, { ...blurred, background: '', blur: '' },
          `${name}: border, highlight and shadow kept`);
        await markRoot(page, false);
      }
    },
  },
];
