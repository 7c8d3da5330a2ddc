// Installs from the rack: the page's own entries, the events drawn on the units, toasts, clearing.
import { assert, pauseClockSoon, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const [glimra, tamrik, pellow] = hubState.products;
// Two updates, so that the NEW chip asks for both in one request.
const twoUpdates = {
  ...hubState,
  products: [
    glimra,
    { ...tamrik, status: 'update', installed: { version: '2.0.0', locations: [{ format: 'VST3', path: '/v/T.vst3', version: '2.0.0' }] } },
    ...hubState.products.slice(2),
  ],
};
const base = (state) => ({
  storage: { 'kvo-hub-lang': 'en' },
  answers: { account_load: { value: ACCOUNT }, hub_load: { value: state }, hub_install: { hold: true }, hub_rescan: { value: state } },
});

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const text = (page, id) => unit(page, id).locator('.u-text').innerText();
const lit = (page, id) => unit(page, id).locator('.line-meter i.on').count();
const event = (id, phase, progress, error = '') => ({ id, phase, progress, error });

export default [
  {
    name: 'update all: percentages, disabled install controls, an error event mid-request, the done meter cleared after 1200 ms',
    ...base(twoUpdates),
    async run({ page, mock }) {
      await page.clock.install();
      await page.reload();
      await unit(page, 'kvo-tamrik').waitFor();
      const chip = page.locator('.new-chip');
      assert.equal(await chip.locator('b').innerText(), '2');
      assert.equal(await chip.getAttribute('title'), 'Update all');
      await chip.click();
      const [call] = await mock.waitForCall('hub_install');
      assert.deepEqual(call.args, { ids: ['kvo-glimra', 'kvo-tamrik'] });
      await waitFor(async () => (await text(page, 'kvo-glimra')) === 'Downloading 0%', 'the page\'s own download entries');

      await mock.emit('hub-progress', event('kvo-glimra', 'download', 0.42));
      await waitFor(async () => (await text(page, 'kvo-glimra')) === 'Downloading 42%', '42% in the text');
      assert.equal(await lit(page, 'kvo-glimra'), 15);
      assert.equal(await unit(page, 'kvo-glimra').locator('.u-body > .btn').innerText(), 'DOWNLOADING');
      assert.ok(await chip.isDisabled(), 'the NEW chip is disabled');
      assert.ok(await page.locator('.icon-btn.refresh').isDisabled(), 'refresh is disabled');
      assert.ok(await unit(page, 'kvo-tamrik').locator('.u-body > .btn').isDisabled());
      assert.ok(await unit(page, 'pellow').locator('.btn.ghost-pill').isEnabled(), 'Open stays usable');

      // An error event hands text and control back while the rest of the request runs.
      await mock.emit('hub-progress', event('kvo-glimra', 'error', 0, 'network'));
      await waitFor(async () => (await text(page, 'kvo-glimra')) === '1.3.0 available · you have 1.2.0', 'the status text back');
      assert.equal(await unit(page, 'kvo-glimra').locator('.line-meter').count(), 0);
      const update = unit(page, 'kvo-glimra').locator('.btn.btn-accent');
      assert.ok(await update.isDisabled(), 'Update is back, disabled while the other product runs');

      await mock.emit('hub-progress', event('kvo-tamrik', 'download', 1.6));
      await waitFor(async () => (await text(page, 'kvo-tamrik')) === 'Downloading 100%', 'an oversized download at 100%');
      assert.equal(await lit(page, 'kvo-tamrik'), 35);
      await mock.emit('hub-progress', event('kvo-tamrik', 'install', -1));
      await waitFor(async () => (await text(page, 'kvo-tamrik')) === 'Installing… (enter your computer password if asked)', 'installing');
      assert.equal(await unit(page, 'kvo-tamrik').locator('.line-meter.busy').count(), 1);
      await mock.emit('hub-progress', event('kvo-tamrik', 'done', 1));

      await pauseClockSoon(page);
      await mock.release('hub_install', { value: [['kvo-glimra', 'network']] });
      await page.locator('.toast.bad').waitFor();
      assert.equal(await page.locator('.toast').innerText(), "KVO Glimra: Can't reach the server. Check your internet.");
      await unit(page, 'kvo-tamrik').locator('.line-meter.done').waitFor();
      assert.equal(await lit(page, 'kvo-tamrik'), 36);
      assert.equal(await unit(page, 'kvo-tamrik').locator('.line-meter i.clip.on').count(), 1);
      const rescans = await mock.waitForCall('hub_rescan');
      assert.deepEqual(rescans[0].args, { source: 'online' });

      await page.clock.runFor(1199);
      assert.equal(await unit(page, 'kvo-tamrik').locator('.line-meter').count(), 1);
      await page.clock.runFor(1);
      await waitFor(async () => (await unit(page, 'kvo-tamrik').locator('.line-meter').count()) === 0, 'the done entry gone');
      assert.ok(await chip.isEnabled());
      assert.ok(await page.locator('.icon-btn.refresh').isEnabled());
    },
  },
  {
    name: 'one product cancelled and one failing: a bad toast naming only the failure',
    ...base(twoUpdates),
    async run({ page, mock }) {
      await page.locator('.new-chip').click();
      await mock.release('hub_install', { value: [['kvo-glimra', 'cancelled'], ['kvo-tamrik', 'app_running']] });
      await page.locator('.toast.bad').waitFor();
      assert.equal(await page.locator('.toast').innerText(), 'KVO Tamrik: The app is open. Quit it and try again.');
      await mock.waitForCall('hub_rescan');
      assert.equal(await page.locator('.line-meter').count(), 0);
    },
  },
  {
    name: 'a cancel and a success: "Đã huỷ.", not the done toast',
    ...base(twoUpdates),
    storage: { 'kvo-hub-lang': 'vi' },
    async run({ page, mock }) {
      await page.locator('.new-chip').click();
      await mock.release('hub_install', { value: [['kvo-glimra', 'cancelled']] });
      await page.locator('.toast:not(.bad)').waitFor();
      assert.equal(await page.locator('.toast').innerText(), 'Đã huỷ.');
    },
  },
  {
    name: 'hub_install refused with "busy": the sentence, no entry left, the rescan still runs',
    ...base(hubState),
    async run({ page, mock }) {
      await unit(page, 'kvo-tamrik').locator('.btn.btn-primary').click();
      await mock.release('hub_install', { error: 'busy' });
      await page.locator('.toast.bad').waitFor();
      assert.equal(await page.locator('.toast').innerText(), 'Another install is running, please wait.');
      await mock.waitForCall('hub_rescan');
      assert.equal(await page.locator('.line-meter').count(), 0);
      assert.equal(await text(page, 'kvo-tamrik'), 'v2.0.1 · not installed');
    },
  },
  {
    name: 'a successful install: the done toast in Vietnamese and the rescanned state shown',
    ...base(hubState),
    storage: { 'kvo-hub-lang': 'vi' },
    answers: {
      ...base(hubState).answers,
      hub_rescan: { value: { ...hubState, source: 'online', products: hubState.products.map((p) => p.id === 'kvo-tamrik'
        ? { ...p, status: 'installed', installed: { version: '2.0.1', locations: [{ format: 'AU', path: '/c/T.component', version: '2.0.1' }] } } : p) } },
    },
    async run({ page, mock }) {
      await unit(page, 'kvo-tamrik').locator('.btn.btn-primary').click();
      await mock.release('hub_install', { value: [] });
      await page.locator('.toast:not(.bad)').waitFor();
      assert.equal(await page.locator('.toast').innerText(), 'Cài đặt xong. Mở lại DAW (hoặc quét lại plugin) để thấy bản mới.');
      await waitFor(async () => (await text(page, 'kvo-tamrik')) === 'Đã cài · v2.0.1', 'installed with its version');
      assert.equal(await page.locator('.tabs.rack-tab em').innerText(), '3');
    },
  },
];
