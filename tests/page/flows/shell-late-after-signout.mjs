// Product operations answered after a sign-out read the root's state of that moment: the rescan
// asks for the built-in list, and the toast takes the language and names of then.
import { assert } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const setup = (extra) => ({
  storage: { 'kvo-hub-lang': 'vi' },
  answers: {
    account_load: { value: ACCOUNT },
    account_google_login: { value: ACCOUNT },
    hub_load: { value: hubState },
    hub_rescan: { value: hubState },
    ...extra,
  },
});

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);

// Signs out from the settings and switches the sign-in screen to English.
async function signOutToEnglish(page) {
  await page.locator('.avatar-btn').click();
  await page.locator('.settings button', { hasText: 'Đăng xuất' }).click();
  await page.locator('.login-wrap').waitFor();
  await page.getByRole('button', { name: 'English' }).click();
}

async function signInAgain(page) {
  await page.getByRole('button', { name: 'Sign in with Google' }).click();
  await page.locator('.hub.wall').waitFor();
}

export default [
  {
    name: 'an install answered after a sign-out rescans the built-in list; its toast is English, the id for the name',
    ...setup({ hub_install: { hold: true } }),
    async run({ page, mock }) {
      await unit(page, 'kvo-tamrik').locator('.btn.btn-primary').click();
      await mock.waitForCall('hub_install');
      await signOutToEnglish(page);
      await mock.release('hub_install', { value: [['kvo-tamrik', 'no_build']] });
      const [rescan] = await mock.waitForCall('hub_rescan');
      assert.deepEqual(rescan.args, { source: 'bundled' });
      await signInAgain(page);
      const toast = page.locator('.toast.bad');
      await toast.waitFor();
      assert.equal((await toast.innerText()).trim(), 'kvo-tamrik: Not available for this operating system yet.');
    },
  },
  {
    name: 'an uninstall answered after a sign-out rescans the built-in list; its toast is English',
    ...setup({ hub_uninstall: { hold: true } }),
    async run({ page, mock }) {
      await unit(page, 'pellow').locator('.u-title').click();
      await page.locator('.slot.open .drawer-tray .btn.danger-outline').click();
      await page.locator('.overlay .dialog .btn.btn-danger').click();
      await mock.waitForCall('hub_uninstall');
      await signOutToEnglish(page);
      await mock.release('hub_uninstall', { value: null });
      const [rescan] = await mock.waitForCall('hub_rescan');
      assert.deepEqual(rescan.args, { source: 'bundled' });
      await signInAgain(page);
      const toast = page.locator('.toast:not(.bad)');
      await toast.waitFor();
      assert.equal((await toast.innerText()).trim(), 'Pellow was removed.');
    },
  },
];
