// An update of the page's own, for one product and for update all, in each order of its native
// "done" events, the hub_install answer and the rescan's answer: from the start to the rescanned
// state, no unit of the request ever shows its old status or an enabled Update/Install.
import { assert, drawn, recordUnits, unitChanges, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const [glimra, tamrik] = hubState.products;
const installedAt = (p, version) => ({
  ...p,
  status: 'installed',
  installed: { version, locations: [{ format: 'VST3', path: `/Library/Audio/Plug-Ins/VST3/${p.name}.vst3`, version }] },
});
const updateOf = (p, have, latest) => ({
  ...installedAt(p, have),
  status: 'update',
  latest: { ...p.latest, version: latest },
});
const withProducts = (...changed) => ({
  ...hubState,
  products: hubState.products.map((p) => changed.find((c) => c.id === p.id) ?? p),
});

const BEFORE = withProducts(updateOf(glimra, '1.2.0', '1.3.0'), updateOf(tamrik, '1.3.0', '1.4.0'));
const AFTER = withProducts(installedAt(glimra, '1.3.0'), installedAt(tamrik, '1.4.0'));
const FINAL_TEXT = { 'kvo-glimra': 'Đã cài · v1.3.0', 'kvo-tamrik': 'Đã cài · v1.4.0' };
const OLD_STATUS = /^Có bản .* · đang dùng /;
const INSTALL_KEYS = /^(Cập nhật|Cài đặt)$/;

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const text = (page, id) => unit(page, id).locator('.u-text').innerText();
const event = (id, phase, progress) => ({ id, phase, progress, error: '' });

const running = (page, id) => text(page, id).then((t) => t.startsWith('Đang'));

async function emitRunning(page, mock, id) {
  await mock.emit('hub-progress', event(id, 'download', 0.5));
  await mock.emit('hub-progress', event(id, 'install', -1));
  await waitFor(async () => (await text(page, id)).startsWith('Đang cài'), `${id} installing`);
}

async function emitDone(page, mock, id, { answered }) {
  await mock.emit('hub-progress', event(id, 'done', 1));
  // Before the answer the unit leaves its running face; after it, the done face may stay as it is.
  if (answered) await drawn(page);
  else await waitFor(async () => !(await running(page, id)), `the "done" event of ${id} drawn`);
}

async function answerInstall(page, mock) {
  await mock.release('hub_install', { value: [] });
  await page.locator('.toast:not(.bad)').waitFor();
  await mock.waitForCall('hub_rescan');
}

// The held rescan answers the new state, and every rescan after it too.
async function answerRescans(page, mock) {
  await mock.answer('hub_rescan', { value: AFTER });
  await mock.release('hub_rescan', { value: AFTER });
  while (await page.evaluate(() => window.__mock.heldCount('hub_rescan') > 0)) {
    await mock.release('hub_rescan', { value: AFTER });
  }
}

// name, what the flow does between the start and the rescan's answer
const ORDERS = [
  [
    'the "done" events first, the answer held',
    async (page, mock, ids) => {
      for (const id of ids) {
        await emitRunning(page, mock, id);
        await emitDone(page, mock, id, { answered: false });
      }
      await answerInstall(page, mock);
    },
  ],
  [
    'the answer first, then the "done" events',
    async (page, mock, ids) => {
      for (const id of ids) await emitRunning(page, mock, id);
      await answerInstall(page, mock);
      for (const id of ids) await emitDone(page, mock, id, { answered: true });
    },
  ],
  [
    'the rescan answering after the done meter has run out',
    async (page, mock, ids) => {
      for (const id of ids) {
        await emitRunning(page, mock, id);
        await emitDone(page, mock, id, { answered: false });
      }
      await answerInstall(page, mock);
      await page.clock.runFor(1500);
      await page.clock.runFor(1500);
    },
  ],
];

// name, the ids of the request, how it is started
const REQUESTS = [
  ['a single update', ['kvo-tamrik'], (page) => unit(page, 'kvo-tamrik').locator('.btn.btn-accent').click()],
  ['update all', ['kvo-glimra', 'kvo-tamrik'], (page) => page.locator('.new-chip').click()],
];

export default REQUESTS.flatMap(([request, ids, start]) =>
  ORDERS.map(([order, drive]) => ({
    name: `${request}, ${order}: no frame with the old status or an enabled Update/Install`,
    storage: { 'kvo-hub-lang': 'vi' },
    answers: {
      account_load: { value: ACCOUNT },
      hub_load: { value: BEFORE },
      hub_install: { hold: true },
      hub_rescan: { hold: true },
    },
    async run({ page, mock }) {
      await page.clock.install();
      await page.reload();
      await unit(page, 'kvo-tamrik').waitFor();
      assert.equal(await text(page, 'kvo-tamrik'), 'Có bản 1.4.0 · đang dùng 1.3.0');
      await start(page);
      const [call] = await mock.waitForCall('hub_install');
      assert.deepEqual(call.args, { ids });
      for (const id of ids) {
        await waitFor(async () => (await text(page, id)) === 'Đang tải 0%', `the page's own download entry of ${id}`);
      }
      await recordUnits(page, ids);

      await drive(page, mock, ids);
      await answerRescans(page, mock);
      await page.clock.runFor(1500);
      for (const id of ids) {
        await waitFor(async () => (await text(page, id)) === FINAL_TEXT[id], `the rescanned status of ${id}`);
        await waitFor(async () => (await unit(page, id).locator('.line-meter').count()) === 0, `the entry of ${id} gone`);
      }

      const seen = await unitChanges(page);
      for (const id of ids) {
        const states = seen.filter((s) => s.id === id);
        assert.ok(states.some((s) => s.text === 'Đã cài xong'), `${id}: the done face was shown`);
        assert.equal(states.at(-1).text, FINAL_TEXT[id]);
      }
      const stale = seen.filter(
        (s) => OLD_STATUS.test(s.text ?? '') || (s.enabled && INSTALL_KEYS.test(s.control ?? '')) || s.chip,
      );
      assert.deepEqual(stale, [], 'no old status, enabled Update/Install or NEW chip from the start to the rescanned state');
    },
  })),
);
