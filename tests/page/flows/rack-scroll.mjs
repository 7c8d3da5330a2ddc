// The slot column's scroll position: another tab, or the settings, starts at the top; a drawer
// opened in place keeps the column where it is.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const slots = (page) => page.locator('.rack-slots');
const scrollTop = (page) => slots(page).evaluate((el) => el.scrollTop);
const scrollDown = (page) => slots(page).evaluate((el) => {
  el.scrollTop = el.scrollHeight;
  return el.scrollTop;
});
const tab = (page, label) => page.locator('.tabs button', { hasText: label });
const onSettings = async (page) => (await page.locator('.rack-slots .panel').count()) > 0;

// Goes to a tab by its label, or to the settings.
async function go(page, to) {
  if (to === 'settings') {
    if (!(await onSettings(page))) await page.locator('.avatar-btn').click();
    await page.locator('.rack-slots .panel').first().waitFor();
    return;
  }
  await tab(page, to).click();
  await waitFor(async () => !(await onSettings(page)), 'the listing');
}

export default [
  {
    name: 'scrolled settings, then a tab: the column starts at the top; so does every other change of tab',
    storage: { 'kvo-hub-lang': 'en' },
    answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState } },
    async run({ page }) {
      await page.locator('.unit[data-id="kvo-glimra"]').waitFor();
      // A drawer makes the listing taller than the column; opened in place, it keeps the column still.
      await page.locator('.unit[data-id="kvo-glimra"] .u-title').click();
      await page.locator('.drawer-tray').waitFor();
      const down = await scrollDown(page);
      assert.ok(down > 100, `the listing scrolls (${down})`);
      await page.locator('.unit[data-id="pellow"] .u-title').click();
      await page.locator('.slot.open .unit[data-id="pellow"]').waitFor();
      assert.ok((await scrollTop(page)) > 0, 'a drawer opened in place keeps the position');

      // [from, to]: the column scrolled down on the first, then the second chosen.
      const changes = [
        ['All', 'Plugin'],
        ['All', 'settings'],
        ['settings', 'All'],
        ['settings', 'My Rack'],
      ];
      for (const [from, to] of changes) {
        await go(page, from);
        const down = await scrollDown(page);
        assert.ok(down > 0, `${from} scrolls (${down})`);
        await go(page, to);
        assert.equal(await scrollTop(page), 0, `${from} → ${to} starts at the top`);
        const first = await page.locator('.rack-slots > :first-child').boundingBox();
        const column = await slots(page).boundingBox();
        assert.ok(first.y >= column.y, `${from} → ${to}: the first unit is in full view`);
      }
    },
  },
];
