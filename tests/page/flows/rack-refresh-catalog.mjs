// The first load found the network down (Pellow's feed unread, source "cache"). The network is
// back; a refresh is pressed and, while it loads, Update on another unit. The update's rescan reads
// the stored list of the first load; the refresh's new feeds (Pellow 3.2) must still reach the rack
// once every answer is in, without the updated unit ever showing its state from before the update.
import { assert, drawn, recordUnits, unitChanges, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const [glimra, , pellow] = hubState.products;
const withProducts = (source, ...changed) => ({
  ...hubState,
  source,
  products: hubState.products.map((p) => changed.find((c) => c.id === p.id) ?? p),
});
const PELLOW_OFFLINE = { ...pellow, latest: null, latest_error: 'network', installed: null, status: 'offline' };
const PELLOW_NEW = {
  ...pellow,
  latest: { ...pellow.latest, version: '3.2' },
  latest_error: '',
  installed: null,
  status: 'available',
};
const GLIMRA_UPDATED = { ...glimra, status: 'installed', installed: { ...glimra.installed, version: '1.3.0' } };

const FIRST = withProducts('cache', PELLOW_OFFLINE);
const UPDATED_FROM_CACHE = withProducts('cache', GLIMRA_UPDATED, PELLOW_OFFLINE);
const FINAL = withProducts('online', GLIMRA_UPDATED, PELLOW_NEW);

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const text = (page, id) => unit(page, id).locator('.u-text').innerText();
const refreshButton = (page) => page.locator('.icon-btn.refresh');
const OLD_GLIMRA = (s) => /^Có bản /.test(s.text ?? '') || (s.enabled && s.control === 'Cập nhật');

// name, what the refresh answers (its detection taken before or after the update ended), and the
// order in which the refresh and the update's rescan answer after the update's own answer
const ORDERS = [
  [
    "the update's rescan answers before the refresh",
    withProducts('online', PELLOW_NEW),
    async (page, mock, load) => {
      await mock.release('hub_rescan', { value: UPDATED_FROM_CACHE });
      await waitFor(async () => (await text(page, glimra.id)) === 'Đã cài · v1.3.0', 'the rescanned Glimra');
      await recordUnits(page, [glimra.id]);
      await mock.release('hub_load', { value: load });
    },
  ],
  [
    "the refresh answers between the update's answer and its rescan's",
    withProducts('online', GLIMRA_UPDATED, PELLOW_NEW),
    async (page, mock, load) => {
      await recordUnits(page, [glimra.id]);
      await mock.release('hub_load', { value: load });
      await mock.release('hub_rescan', { value: UPDATED_FROM_CACHE });
    },
  ],
];

export default ORDERS.map(([order, load, answer]) => ({
  name: `a refresh with new feeds during an update, ${order}: the rack shows the new feeds`,
  storage: { 'kvo-hub-lang': 'vi' },
  answers: {
    account_load: { value: ACCOUNT },
    hub_load: [{ value: FIRST }, { hold: true }],
    hub_install: { hold: true },
    hub_rescan: { hold: true },
  },
  async run({ page, mock }) {
    await unit(page, pellow.id).waitFor();
    assert.equal(await text(page, pellow.id), 'Không kiểm tra được bản mới (mất mạng)');

    await refreshButton(page).click();
    await mock.waitForCall('hub_load', 2);
    await unit(page, glimra.id).locator('.btn.btn-accent').click();
    await mock.release('hub_install', { value: [] });
    await mock.waitForCall('hub_rescan');

    await answer(page, mock, load);
    await waitFor(() => refreshButton(page).isEnabled(), 'the refresh button enabled once the load has ended');

    // What the refresh stored natively is read by one more rescan, of the refresh's source.
    const rescans = await mock.waitForCall('hub_rescan', 2);
    assert.deepEqual(rescans[1].args, { source: 'online' });
    await mock.release('hub_rescan', { value: FINAL });
    await waitFor(async () => (await text(page, pellow.id)) === 'Bản 3.2 · chưa cài', 'Pellow 3.2 in the rack');
    await drawn(page);

    assert.equal(await text(page, glimra.id), 'Đã cài · v1.3.0');
    assert.equal((await mock.calls('hub_rescan')).length, 2, 'one rescan after the refresh, no more');
    assert.deepEqual((await unitChanges(page)).filter(OLD_GLIMRA), [], 'Glimra never back to its face from before');
    assert.equal(await refreshButton(page).locator('svg.spin').count(), 0, 'the refresh icon stopped turning');
  },
}));
