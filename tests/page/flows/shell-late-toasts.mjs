// Toasts made when a long operation ends are in the language of that moment, not of its start.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const RELEASE = { rid: 7, version: '1.3.0', currentVersion: '1.2.9', notes: '', pubDate: '', url: '' };
const setup = (extra) => ({
  storage: { 'kvo-hub-lang': 'vi' },
  answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState }, hub_rescan: { value: hubState }, ...extra },
});

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
// The header's switch; dispatched, so that it is reached under an open dialog too.
const toEnglish = (page) => page.locator('.lang-sw button', { hasText: 'EN' }).dispatchEvent('click');
async function toastText(page, bad) {
  const toast = page.locator(bad ? '.toast.bad' : '.toast:not(.bad)');
  await toast.waitFor();
  return (await toast.innerText()).trim();
}

export default [
  {
    name: 'the self-update fails after a switch to English: the failure toast is English',
    ...setup({ 'plugin:updater|check': { value: RELEASE }, 'plugin:updater|download_and_install': { hold: true } }),
    async run({ page, mock }) {
      await page.locator('.update-banner button').click();
      await mock.waitForCall('plugin:updater|download_and_install');
      await toEnglish(page);
      await mock.release('plugin:updater|download_and_install', { error: 'update_signature' });
      assert.equal(await toastText(page, true), "Couldn't update KVO Hub, try again later.");
    },
  },
  {
    name: 'a bug report answered after a switch to English: "Report sent" in English',
    ...setup({ report_bug: { hold: true } }),
    async run({ page, mock }) {
      await page.locator('.avatar-btn').click();
      await page.locator('.settings button', { hasText: 'Báo lỗi' }).click();
      await page.locator('.bug-dialog textarea').fill('The meter freezes');
      await page.locator('.bug-dialog button', { hasText: 'Gửi' }).click();
      await mock.waitForCall('report_bug');
      await toEnglish(page);
      await mock.release('report_bug', { value: 'R-7' });
      assert.equal(await toastText(page, false), 'Report sent (R-7). Thank you!');
    },
  },
  {
    name: 'an install and an uninstall answered after a switch to English: their toasts in English',
    ...setup({ hub_install: { hold: true }, hub_uninstall: { hold: true } }),
    async run({ page, mock }) {
      await unit(page, 'kvo-tamrik').locator('.btn.btn-primary').click();
      await mock.waitForCall('hub_install');
      await toEnglish(page);
      await mock.release('hub_install', { value: [] });
      assert.equal(await toastText(page, false), 'Done. Restart your DAW (or rescan plugins) to load the new version.');
      await waitFor(async () => (await page.locator('.line-meter').count()) === 0, 'the install entries gone');

      await page.locator('.lang-sw button', { hasText: 'VI' }).click();
      await unit(page, 'pellow').locator('.u-title').click();
      await page.locator('.slot.open .drawer-tray .btn.danger-outline').click();
      await page.locator('.overlay .dialog .btn.btn-danger').click();
      await mock.waitForCall('hub_uninstall');
      await toEnglish(page);
      await mock.release('hub_uninstall', { error: 'uninstall_failed' });
      assert.equal(await toastText(page, true), 'Uninstall failed.');
    },
  },
];
