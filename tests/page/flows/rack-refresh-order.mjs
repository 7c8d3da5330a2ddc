// A refresh still loading while an update or removal runs: its product state, asked for before the
// operation, answers after the rescan that follows the operation. The unit keeps the rescanned state,
// and the refresh still ends (the button stops turning, a failure still shows its toast).
import { assert, drawn, recordUnits, unitChanges, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const [glimra, , pellow] = hubState.products;
const withProduct = (product) => ({
  ...hubState,
  products: hubState.products.map((p) => (p.id === product.id ? product : p)),
});
const UPDATED = withProduct({
  ...glimra,
  status: 'installed',
  installed: { ...glimra.installed, version: '1.3.0' },
});
const REMOVED = withProduct({ ...pellow, status: 'available', installed: null });

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const text = (page, id) => unit(page, id).locator('.u-text').innerText();
const refreshButton = (page) => page.locator('.icon-btn.refresh');

// name, product, how the operation is started and answered, the rescanned state, the unit's text
// before and after, whether a recorded face is the one from before the operation
const OPERATIONS = [
  [
    'an update',
    glimra.id,
    async (page, mock) => {
      await unit(page, glimra.id).locator('.btn.btn-accent').click();
      await mock.release('hub_install', { value: [] });
    },
    UPDATED,
    'Có bản 1.3.0 · đang dùng 1.2.0',
    'Đã cài · v1.3.0',
    (s) => /^Có bản /.test(s.text ?? '') || (s.enabled && s.control === 'Cập nhật') || s.chipShown,
  ],
  [
    'an uninstall',
    pellow.id,
    async (page, mock) => {
      await unit(page, pellow.id).locator('.u-title').click();
      await page.locator('.slot.open .drawer-tray .btn.danger-outline').click();
      await page.locator('.overlay .dialog .btn.btn-danger').click();
      await mock.release('hub_uninstall', { value: null });
    },
    REMOVED,
    'Đã cài · v3.1',
    'Bản 3.1 · chưa cài',
    (s) => /^Đã cài/.test(s.text ?? '') || s.control === 'Mở',
  ],
];

// name, how the held refresh answers, what shows that it has ended
const REFRESH_ENDS = [
  ['answers the state from before', { value: hubState }, async () => {}],
  [
    'fails',
    { error: 'network' },
    async (page) => {
      const toast = page.locator('.toast.bad');
      await toast.waitFor();
      assert.equal((await toast.innerText()).trim(), 'Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.');
    },
  ],
];

export default OPERATIONS.flatMap(([operation, id, run, rescanned, before, after, old]) =>
  REFRESH_ENDS.map(([ending, answer, ended]) => ({
    name: `${operation} during a refresh that ${ending} after the rescan: the unit keeps the rescanned state`,
    storage: { 'kvo-hub-lang': 'vi' },
    answers: {
      account_load: { value: ACCOUNT },
      hub_load: [{ value: hubState }, { hold: true }],
      hub_install: { hold: true },
      hub_uninstall: { hold: true },
      hub_rescan: { hold: true },
    },
    async run({ page, mock }) {
      await unit(page, id).waitFor();
      assert.equal(await text(page, id), before);

      await refreshButton(page).click();
      await mock.waitForCall('hub_load', 2);
      await waitFor(() => refreshButton(page).isDisabled(), 'the refresh button disabled while the load runs');

      await run(page, mock);
      await mock.release('hub_rescan', { value: rescanned });
      await waitFor(async () => (await text(page, id)) === after, `the rescanned status of ${id}`);
      await waitFor(async () => (await unit(page, id).locator('.line-meter').count()) === 0, `the entry of ${id} gone`);

      await recordUnits(page, [id]);
      await mock.release('hub_load', answer);
      await waitFor(() => refreshButton(page).isEnabled(), 'the refresh button enabled once the load has ended');
      await ended(page);
      await drawn(page);

      assert.equal(await text(page, id), after);
      const stale = (await unitChanges(page)).filter(old);
      assert.deepEqual(stale, [], 'no face from before the operation once the rescanned state is in');
      assert.equal(await refreshButton(page).locator('svg.spin').count(), 0, 'the refresh icon stopped turning');
    },
  })),
);
