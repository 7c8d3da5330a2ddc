// Catalog and disk texts without break chances (a 10,000-letter word, a 332-character version, a
// 2,000-letter name) stay inside their boxes, and nothing scrolls sideways, at 900 and 1600 px.
import { join } from 'node:path';
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const WORD = 'W'.repeat(10000);
const VERSION = `1.${'0'.repeat(330)}`;
const NAME = `KVO ${'N'.repeat(2000)}`;
const LONG_PATH = `/Library/Audio/Plug-Ins/VST3/${WORD}.vst3`;
const [glimra, tamrik, ...rest] = hubState.products;

const longState = {
  ...hubState,
  products: [
    {
      ...glimra,
      name: NAME,
      category: { vi: WORD, en: WORD },
      formats: [WORD, 'AU'],
      description: { vi: WORD, en: `Before. ${WORD} after.` },
      features: { vi: [WORD], en: [WORD, 'Sidechain HPF'] },
      latest: { ...glimra.latest, version: `2.${'0'.repeat(330)}` },
      installed: {
        version: VERSION,
        locations: [
          { format: 'VST3', path: LONG_PATH, version: VERSION },
          { format: WORD, path: '/Library/Audio/Plug-Ins/Components/KVO Glimra.component', version: '1.2.0' },
        ],
      },
    },
    {
      ...tamrik,
      name: `KVO ${'T'.repeat(2000)}`,
      tagline: { vi: WORD, en: WORD },
      latest: { ...tamrik.latest, version: VERSION, notes: '' },
    },
    ...rest,
  ],
};

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const drawer = (page) => page.locator('.slot.open .drawer-tray');

// Every box and every piece of text under `selector`, as far as it is drawn (cut by the boxes that
// clip it), lies within the box of `selector`. Answers the first one found outside, or null.
function strayIn(page, selector) {
  return page.evaluate((sel) => {
    const outer = document.querySelector(sel);
    if (!outer) return `no ${sel}`;
    const box = outer.getBoundingClientRect();
    const visibleX = (rect, from) => {
      let left = rect.left;
      let right = rect.right;
      for (let el = from; el && el !== outer; el = el.parentElement) {
        if (getComputedStyle(el).overflowX === 'visible') continue;
        const clip = el.getBoundingClientRect();
        left = Math.max(left, clip.left);
        right = Math.min(right, clip.right);
      }
      return { left, right };
    };
    const describe = (node) => {
      const el = node.nodeType === 1 ? node : node.parentElement;
      return `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${node.textContent.slice(0, 30)}"`;
    };
    const walker = document.createTreeWalker(outer, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      let rect;
      if (node.nodeType === 3) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        rect = range.getBoundingClientRect();
      } else {
        rect = node.getBoundingClientRect();
      }
      if (rect.width === 0 && rect.height === 0) continue;
      const seen = visibleX(rect, node.nodeType === 3 ? node.parentElement : node.parentElement);
      if (seen.right <= seen.left) continue;
      if (seen.right > box.right + 1 || seen.left < box.left - 1) {
        return `${describe(node)} spans ${Math.round(seen.left)}..${Math.round(seen.right)} outside ${sel} ${Math.round(box.left)}..${Math.round(box.right)}`;
      }
    }
    return null;
  }, selector);
}

// Nothing scrolls sideways: the document, the rack's scroller and every box around it.
function sideways(page) {
  return page.evaluate(() => {
    const found = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth) found.push(`document ${root.scrollWidth} > ${root.clientWidth}`);
    if (window.scrollX !== 0) found.push(`window.scrollX ${window.scrollX}`);
    const slots = document.querySelector('.rack-slots');
    if (slots.scrollWidth > slots.clientWidth) found.push(`rack-slots ${slots.scrollWidth} > ${slots.clientWidth}`);
    for (const el of document.querySelectorAll('body *')) {
      if (el.scrollLeft !== 0 && !el.closest('.tabs')) found.push(`${el.className} scrollLeft ${el.scrollLeft}`);
    }
    return found;
  });
}

async function assertInside(page, selector) {
  const stray = await strayIn(page, selector);
  assert.equal(stray, null, stray ?? '');
}

const flowAt = (width) => ({
  name: `texts without break chances stay in their boxes at ${width} px`,
  viewport: { width, height: 720 },
  storage: { 'kvo-hub-lang': 'en' },
  answers: {
    account_load: { value: ACCOUNT },
    hub_load: { value: longState },
    hub_rescan: { value: longState },
    hub_install: { value: [['kvo-tamrik', 'network'], ['kvo-glimra', `install_failed:${WORD}`]] },
  },
  async run({ page, mock, out }) {
    await unit(page, 'kvo-glimra').waitFor();
    for (const id of ['kvo-glimra', 'kvo-tamrik']) await assertInside(page, `.unit[data-id="${id}"] .u-body`);

    await unit(page, 'kvo-glimra').locator('.u-title').click();
    await drawer(page).waitFor();
    await assertInside(page, '.slot.open .drawer-tray');
    for (let col = 1; col <= 3; col += 1) await assertInside(page, `.slot.open .drawer-tray .col:nth-child(${col})`);
    for (let row = 1; row <= 2; row += 1) await assertInside(page, `.slot.open .locs li:nth-child(${row})`);
    // The path of 10,000 letters: "…" and as much of its end as the row holds.
    const cut = await drawer(page).locator('.locs .path').first().textContent();
    assert.ok(/^….{2,100}$/.test(cut) && LONG_PATH.endsWith(cut.slice(1)), `the long path is drawn as "${cut.slice(0, 120)}"`);
    assert.deepEqual(await sideways(page), []);
    // The folder key of the long version's row, reached with the keyboard.
    const folder = drawer(page).locator('.locs .icon-btn').first();
    await folder.focus();
    assert.ok(await folder.evaluate((el) => el === document.activeElement), 'the folder key has the focus');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.deepEqual(await sideways(page), []);
    const keyBox = await folder.boundingBox();
    assert.ok(keyBox.x + keyBox.width <= width, `the folder key at ${keyBox.x} is in the window`);
    await page.screenshot({ path: join(out, `long-texts-drawer-${width}.png`) });

    await page.getByRole('button', { name: 'Uninstall' }).click();
    await page.locator('.overlay .dialog').waitFor();
    await assertInside(page, '.overlay .dialog');
    const dialogBox = await page.locator('.overlay .dialog').boundingBox();
    assert.ok(dialogBox.y >= 0 && dialogBox.y + dialogBox.height <= 720, 'the dialog fits the window');
    await page.waitForTimeout(300); // its fade-in
    await page.screenshot({ path: join(out, `long-texts-dialog-${width}.png`) });
    await page.locator('.overlay .dialog').getByRole('button', { name: 'Cancel' }).click();

    await drawer(page).getByRole('button', { name: 'Report a bug' }).click();
    await page.locator('.bug-dialog').waitFor();
    await assertInside(page, '.bug-dialog');
    await page.keyboard.press('Escape');
    await page.locator('.bug-dialog').waitFor({ state: 'detached' });

    await unit(page, 'kvo-tamrik').locator('.u-title').click();
    await waitFor(async () => (await drawer(page).locator('h4').count()) === 3, 'the second drawer');
    await assertInside(page, '.slot.open .drawer-tray');
    for (let col = 1; col <= 3; col += 1) await assertInside(page, `.slot.open .drawer-tray .col:nth-child(${col})`);
    assert.deepEqual(await sideways(page), []);

    await unit(page, 'kvo-tamrik').locator('.btn.btn-primary').click();
    await mock.waitForCall('hub_install');
    const toast = page.locator('.toast.bad');
    await toast.waitFor();
    await assertInside(page, '.toast');
    const toastBox = await toast.boundingBox();
    assert.ok(toastBox.x >= 0 && toastBox.x + toastBox.width <= width, 'the toast is within the window width');
    assert.ok(toastBox.y >= 0, 'the toast is within the window height');
    // Each failed product's sentence shows, whatever the length of its name.
    const said = await toast.innerText();
    assert.ok(said.includes("Can't reach the server. Check your internet."), said.slice(-200));
    assert.ok(said.includes('Installation failed.'), said.slice(-200));
    await page.waitForTimeout(300); // its fade-in
    await page.screenshot({ path: join(out, `long-texts-toast-${width}.png`) });
    assert.deepEqual(await sideways(page), []);
  },
});

export default [flowAt(900), flowAt(1600)];
