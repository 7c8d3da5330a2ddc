// The drawer under a unit and the uninstall confirmation.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const setup = (lang, extra = {}) => ({
  storage: { 'kvo-hub-lang': lang },
  answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState }, hub_rescan: { value: hubState }, ...extra },
});

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const drawer = (page) => page.locator('.slot.open .drawer-tray');
const headings = (page) => drawer(page).locator('h4').allInnerTexts();

async function openDrawer(page, id) {
  await unit(page, id).locator('.u-title').click();
  await drawer(page).waitFor();
}

export default [
  {
    name: 'uninstall dialog: repeated formats; Escape keeps it, Cancel and the backdrop close it; a cancelled uninstall shows no toast and rescans',
    ...setup('en', { hub_uninstall: { hold: true } }),
    async run({ page, mock }) {
      await openDrawer(page, 'kvo-glimra');
      const ask = async () => {
        await drawer(page).locator('.btn.danger-outline').click();
        await page.locator('.overlay .dialog').waitFor();
      };
      await ask();
      const dialog = page.locator('.overlay .dialog');
      assert.equal(await dialog.locator('.eyebrow.danger-text').innerText(), 'UNINSTALL');
      assert.equal(await dialog.locator('h3').innerText(), 'Uninstall KVO Glimra?');
      assert.equal(await dialog.locator('.muted').innerText(),
        'Removes VST3, VST3, AU from this computer. Your presets and projects are not touched. Sessions using it will show it as missing until you reinstall.');
      await page.keyboard.press('Escape');
      await dialog.locator('h3').click();
      assert.equal(await page.locator('.overlay').count(), 1, 'Escape and a click inside keep it open');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await page.locator('.overlay').count(), 0);
      await ask();
      await page.locator('.overlay').click({ position: { x: 10, y: 10 } });
      assert.equal(await page.locator('.overlay').count(), 0, 'the backdrop closes it');

      await ask();
      await dialog.locator('.btn.btn-danger').click();
      assert.equal(await page.locator('.overlay').count(), 0);
      await waitFor(async () => (await unit(page, 'kvo-glimra').locator('.u-text').innerText()) === 'Removing…', 'Removing…');
      assert.equal(await unit(page, 'kvo-glimra').locator('.u-body > .btn').innerText(), 'WORKING');
      assert.equal(await unit(page, 'kvo-glimra').locator('.line-meter.busy i.on').count(), 35);
      assert.ok(await unit(page, 'kvo-tamrik').locator('.btn.btn-primary').isDisabled());
      const [call] = await mock.waitForCall('hub_uninstall');
      assert.deepEqual(call.args, { id: 'kvo-glimra' });
      await mock.release('hub_uninstall', { error: 'cancelled' });
      const rescans = await mock.waitForCall('hub_rescan');
      assert.deepEqual(rescans[0].args, { source: 'online' });
      await waitFor(async () => (await page.locator('.line-meter').count()) === 0, 'the entry removed');
      assert.equal(await page.locator('.toast').count(), 0);
    },
  },
  {
    name: 'uninstall of an app in Vietnamese: the Trash text, "Đang gỡ…" and the removed toast',
    ...setup('vi', { hub_uninstall: { hold: true } }),
    async run({ page, mock }) {
      await openDrawer(page, 'pellow');
      await drawer(page).locator('.btn.danger-outline').click();
      const dialog = page.locator('.overlay .dialog');
      assert.equal(await dialog.locator('h3').innerText(), 'Gỡ Pellow?');
      assert.equal(await dialog.locator('.muted').innerText(), 'App sẽ được đưa vào Thùng rác.');
      await dialog.locator('.btn.btn-danger').click();
      await waitFor(async () => (await unit(page, 'pellow').locator('.u-text').innerText()) === 'Đang gỡ…', 'Đang gỡ…');
      await mock.release('hub_uninstall', { value: null });
      await page.locator('.toast:not(.bad)').waitFor();
      assert.equal(await page.locator('.toast').innerText(), 'Đã gỡ Pellow.');
      await mock.waitForCall('hub_rescan');
    },
  },
  {
    name: 'the open drawer survives a tab change and follows its unit back',
    ...setup('en'),
    async run({ page }) {
      await openDrawer(page, 'kvo-glimra');
      const title = unit(page, 'kvo-glimra').locator('.u-title');
      assert.equal(await title.getAttribute('aria-expanded'), 'true');
      assert.equal(await unit(page, 'kvo-glimra').locator('.pull').getAttribute('title'), 'Close');
      await page.locator('.tabs button', { hasText: 'App' }).click();
      assert.equal(await page.locator('.drawer-tray').count(), 0);
      await page.locator('.tabs button', { hasText: 'My Rack' }).click();
      await drawer(page).waitFor();
      await page.locator('.tabs button', { hasText: 'All' }).click();
      await drawer(page).waitFor();
      await unit(page, 'kvo-glimra').locator('.pull').click();
      assert.equal(await page.locator('.drawer-tray').count(), 0);
      assert.equal(await unit(page, 'kvo-glimra').locator('.pull').getAttribute('title'), 'Details');
    },
  },
  {
    name: 'drawer columns: features, notes, tagline, a soon product; manual and location buttons',
    ...setup('en'),
    async run({ page, mock }) {
      await openDrawer(page, 'kvo-glimra');
      assert.deepEqual(await headings(page), ['ABOUT', 'HIGHLIGHTS', 'ON THIS COMPUTER']);
      assert.equal(await drawer(page).locator('.desc').innerText(), 'A stereo bus compressor.\nWarm and solid.');
      assert.deepEqual(await drawer(page).locator('.features li').allInnerTexts(), ['VCA-style glue', 'Sidechain HPF']);
      assert.deepEqual(await drawer(page).locator('.locs .fmt').allInnerTexts(), ['VST3', 'VST3', 'AU']);
      const path = '/Library/Audio/Plug-Ins/VST3/KVO Glimra.vst3';
      assert.equal(await drawer(page).locator('.locs .path').first().getAttribute('title'), path);
      await drawer(page).locator('.locs .icon-btn').first().click();
      assert.deepEqual((await mock.waitForCall('hub_reveal'))[0].args, { id: 'kvo-glimra', path });
      const manual = drawer(page).getByRole('button', { name: 'User manual' });
      await manual.click();
      assert.deepEqual((await mock.waitForCall('hub_manual'))[0].args, { id: 'kvo-glimra', en: true });
      assert.deepEqual(await drawer(page).locator('.d-actions .btn').allInnerTexts(),
        ['UPDATE', 'USER MANUAL', 'REPORT A BUG', 'UNINSTALL']);

      await openDrawer(page, 'pellow');
      assert.equal(await page.locator('.drawer-tray').count(), 1, 'one drawer at a time');
      assert.deepEqual(await headings(page), ['ABOUT', "WHAT'S NEW IN 3.1", 'ON THIS COMPUTER']);
      assert.equal(await drawer(page).locator('.notes').first().innerText(), 'Line one.\nLine two.');
      assert.deepEqual(await drawer(page).locator('.d-actions .btn').allInnerTexts(),
        ['OPEN', 'REINSTALL', 'MANUAL (SOON)', 'REPORT A BUG', 'UNINSTALL']);
      const soonManual = drawer(page).getByRole('button', { name: 'Manual (soon)' });
      assert.ok(await soonManual.isDisabled());
      assert.equal(await soonManual.getAttribute('title'), 'Coming soon');
      await drawer(page).getByRole('button', { name: 'Report a bug' }).click();
      await page.locator('.bug-dialog').waitFor();
      assert.equal(await page.locator('.bug-dialog select').inputValue(), 'pellow', 'the report is about the product');
      await page.keyboard.press('Escape');
      await page.locator('.bug-dialog').waitFor({ state: 'detached' });

      await openDrawer(page, 'kvo-tamrik');
      assert.deepEqual(await headings(page), ['ABOUT', "WHAT'S NEW IN 2.0.1", 'ON THIS COMPUTER']);
      assert.deepEqual(await drawer(page).locator('.notes').allInnerTexts(), ['LUFS metering', 'Not installed.']);
      assert.deepEqual(await drawer(page).locator('.d-actions .btn').allInnerTexts(), ['INSTALL', 'MANUAL (SOON)']);

      await openDrawer(page, 'kvo-vossel');
      assert.deepEqual(await headings(page), ['ABOUT']);
      assert.equal(await drawer(page).locator('button').count(), 0);
      assert.equal((await mock.calls('hub_manual')).length, 1);
    },
  },
  {
    name: 'every location row reveals its own copy: system and user VST3, AU',
    ...setup('vi', { hub_reveal: { value: null } }),
    async run({ page, mock }) {
      const rows = [
        ['VST3', '/Library/Audio/Plug-Ins/VST3/KVO Glimra.vst3'],
        ['VST3', '/Users/minh/Library/Audio/Plug-Ins/VST3/KVO Glimra.vst3'],
        ['AU', '/Library/Audio/Plug-Ins/Components/KVO Glimra.component'],
      ];
      await openDrawer(page, 'kvo-glimra');
      const items = drawer(page).locator('.locs li');
      assert.equal(await items.count(), rows.length);
      for (const [i, [format, path]] of rows.entries()) {
        const item = items.nth(i);
        assert.equal(await item.locator('.fmt').innerText(), format);
        assert.equal(await item.locator('.path').getAttribute('title'), path);
        // Drawn whole or cut at its start, keeping the end.
        const shown = await item.locator('.path').textContent();
        assert.ok(shown === path || (/^….+/.test(shown) && path.endsWith(shown.slice(1))), `row ${i} draws "${shown}"`);
        assert.equal(await item.locator('.ver').innerText(), 'v1.2.0');
        assert.equal(await item.locator('.icon-btn').getAttribute('title'), 'Hiện nơi cài');
      }
      // Out of order, so that no row can borrow the path of the first, the last or the one before.
      const order = [2, 0, 1, 2];
      for (const i of order) await items.nth(i).locator('.icon-btn').click();
      const calls = await mock.waitForCall('hub_reveal', order.length);
      assert.deepEqual(calls.map((c) => c.args), order.map((i) => ({ id: 'kvo-glimra', path: rows[i][1] })));
      assert.equal(await page.locator('.toast').count(), 0);
    },
  },
  {
    name: 'a product without a release: the VERSION heading over its tagline',
    ...setup('vi', {
      hub_load: { value: { ...hubState, products: [{ ...hubState.products[1], latest: null, status: 'offline',
        tagline: { vi: '', en: 'Only English' } }] } },
    }),
    async run({ page }) {
      await openDrawer(page, 'kvo-tamrik');
      assert.deepEqual(await headings(page), ['GIỚI THIỆU', 'PHIÊN BẢN', 'TRÊN MÁY NÀY']);
      assert.deepEqual(await drawer(page).locator('.notes').allInnerTexts(), ['Only English', 'Chưa cài.']);
      assert.equal(await unit(page, 'kvo-tamrik').locator('.muted-chip').innerText(), 'NGOẠI TUYẾN');
    },
  },
];
