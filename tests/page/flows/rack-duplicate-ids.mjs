// A catalog may repeat a product id: every occurrence keeps its own slot through any tab switches.
import { assert } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const [glimra, tamrik, pellow, vossel, nadrel] = hubState.products;
const repeated = {
  ...hubState,
  products: [
    glimra,
    { ...glimra, name: 'KVO Glimra Beta' },
    tamrik,
    pellow,
    vossel,
    { ...pellow, name: 'Pellow Lite' },
    nadrel,
  ],
};

const TABS = [
  ['All', ['GLIMRA', 'GLIMRA BETA', 'TAMRIK', 'PELLOW', 'PELLOW LITE', 'VOSSEL', 'NADREL']],
  ['Plugin', ['GLIMRA', 'GLIMRA BETA', 'TAMRIK']],
  ['App', ['PELLOW', 'PELLOW LITE']],
  ['Coming soon', ['VOSSEL', 'NADREL']],
  ['My Rack', ['GLIMRA', 'GLIMRA BETA', 'PELLOW', 'PELLOW LITE']],
];

const names = (page) => page.locator('.rack-slots article.unit .u-name').allInnerTexts();

export default [
  {
    name: 'repeated ids: each occurrence its own unit on every tab, after many switches',
    storage: { 'kvo-hub-lang': 'en' },
    answers: { account_load: { value: { email: 'an@example.com', name: '' } }, hub_load: { value: repeated } },
    async run({ page }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      assert.deepEqual(await names(page), TABS[0][1]);
      for (let round = 0; round < 3; round += 1) {
        for (const [label, expected] of [...TABS.slice(1), TABS[0]]) {
          await page.locator('.unit-1u button', { hasText: label }).first().click();
          assert.deepEqual(await names(page), expected, `round ${round + 1}, tab ${label}`);
        }
      }
      await page.locator('.unit-1u button', { hasText: 'My Rack' }).click();
      assert.equal(await page.locator('.unit.blank.empty-slot').count(), 1);
      assert.equal(await page.locator('.rack-slots .slot').count(), 5);
    },
  },
];
