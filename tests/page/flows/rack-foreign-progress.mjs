// Progress of an install the page did not ask for (a reload during an install: the new page gets
// the rest of its events): its end is cleared like the page's own and followed by a rescan.
import { assert, pauseClockSoon, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const installedTamrik = {
  ...hubState,
  products: hubState.products.map((p) =>
    p.id === 'kvo-tamrik'
      ? { ...p, status: 'installed', installed: { version: '2.0.1', locations: [{ format: 'AU', path: '/c/T.component', version: '2.0.1' }] } }
      : p,
  ),
};

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const text = (page, id) => unit(page, id).locator('.u-text').innerText();
const meters = (page, id) => unit(page, id).locator('.line-meter').count();
const event = (id, phase, progress, error = '') => ({ id, phase, progress, error });

// The page is reloaded while the native side still runs an install of KVO Tamrik.
async function reloadDuringInstall(page, mock, downloading) {
  await page.clock.install();
  await page.reload();
  await unit(page, 'kvo-tamrik').waitFor();
  await mock.emit('hub-progress', event('kvo-tamrik', 'download', 0.4));
  await waitFor(async () => (await text(page, 'kvo-tamrik')) === downloading, 'the download shown');
  assert.ok(await unit(page, 'kvo-glimra').locator('.btn.btn-accent').isDisabled(), 'Update waits for the running install');
  assert.ok(await page.locator('.new-chip').isDisabled());
  await mock.emit('hub-progress', event('kvo-tamrik', 'install', -1));
  await unit(page, 'kvo-tamrik').locator('.line-meter.busy').waitFor();
}

export default [
  {
    name: 'an install ended by another page: the full meter goes after 1200 ms and the rescan shows it installed',
    storage: { 'kvo-hub-lang': 'en' },
    answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState }, hub_rescan: { value: installedTamrik } },
    async run({ page, mock }) {
      await reloadDuringInstall(page, mock, 'Downloading 40%');
      await pauseClockSoon(page);
      await mock.emit('hub-progress', event('kvo-tamrik', 'done', 1));
      await unit(page, 'kvo-tamrik').locator('.line-meter.done').waitFor();
      const [rescan] = await mock.waitForCall('hub_rescan');
      assert.deepEqual(rescan.args, { source: 'online' });
      await waitFor(async () => (await text(page, 'kvo-tamrik')) === 'Installed · v2.0.1', 'the rescanned state');
      assert.ok(await page.locator('.new-chip').isEnabled(), 'install keys usable again');

      await page.clock.runFor(1199);
      assert.equal(await meters(page, 'kvo-tamrik'), 1, 'the done meter for 1200 ms');
      await page.clock.runFor(1);
      await waitFor(async () => (await meters(page, 'kvo-tamrik')) === 0, 'the done entry cleared');
      assert.equal((await mock.calls('hub_rescan')).length, 1);
      assert.equal(await page.locator('.toast').count(), 0, 'no toast for an install the page did not ask for');
    },
  },
  {
    name: 'an install failed in another page: the status back at once, then a rescan',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState }, hub_rescan: { value: hubState } },
    async run({ page, mock }) {
      await reloadDuringInstall(page, mock, 'Đang tải 40%');
      await mock.emit('hub-progress', event('kvo-tamrik', 'error', 0, 'install_failed:denied'));
      await waitFor(async () => (await text(page, 'kvo-tamrik')) === 'Bản 2.0.1 · chưa cài', 'the status text');
      assert.equal(await meters(page, 'kvo-tamrik'), 0);
      const [rescan] = await mock.waitForCall('hub_rescan');
      assert.deepEqual(rescan.args, { source: 'online' });
      assert.ok(await unit(page, 'kvo-tamrik').locator('.btn.btn-primary').isEnabled());
    },
  },
];
