// The settings panel and the program's own update, against the mock bridge.
import { assert, waitFor } from '../flow_kit.mjs';

const ACCOUNT = { account_load: { value: { email: 'lan.anh@example.com', name: '' } } };
const HUB = { hub_load: { value: { hub_version: '1.2.9', source: 'cache', os: 'macos', products: [] } } };
const RELEASE = { rid: 7, version: '1.3.0', currentVersion: '1.2.9', notes: '', pubDate: '', url: '' };
const EN = { 'kvo-hub-lang': 'en' };

async function openSettings(page) {
  await page.locator('.avatar-btn').click();
  await page.locator('.settings').waitFor();
}

const banner = (page) => page.locator('.update-banner');
const bannerKey = (page) => page.locator('.update-banner button');
const checkKey = (page) => page.locator('.settings button', { hasText: 'Check for updates' });
const checkLine = (page) => page.locator('.settings .check-line');

export default [
  {
    name: 'the settings panel: five panels, the name from the e-mail, the version and the source hint (Vietnamese)',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { ...ACCOUNT, ...HUB },
    async run({ page }) {
      await openSettings(page);
      const heads = await page.locator('.settings > .panel > .eyebrow').allTextContents();
      assert.deepEqual(heads, ['TÀI KHOẢN', 'NGÔN NGỮ', 'KVO HUB', 'BÁO LỖI · GÓP Ý', 'LIÊN KẾT']);
      assert.equal(await page.locator('.account-who b').textContent(), 'lan.anh');
      assert.equal(await page.locator('.settings .avatar.big').textContent(), 'L');
      await waitFor(async () => (await page.locator('.version-line').textContent()) === 'Phiên bản 1.2.9', 'the version');
      assert.equal(await page.locator('.source-hint').textContent(), 'Danh mục sản phẩm: bản lưu lần trước (đang ngoại tuyến)');
      assert.deepEqual(await page.locator('.settings .btn.link').allTextContents(), [
        'morvainaudio.com',
        'Nhóm cộng đồng',
        'Quyền riêng tư',
      ]);
      assert.equal(await page.locator('.seg button.on').textContent(), 'Tiếng Việt');
      await page.locator('.seg button', { hasText: 'English' }).click();
      await page.locator('.settings .eyebrow', { hasText: 'ACCOUNT' }).waitFor();
      assert.equal(await page.locator('.source-hint').textContent(), 'Product list: saved copy (offline)');
      await page.locator('.settings .btn.link', { hasText: 'Privacy' }).click();
      const links = await page.evaluate(() => window.__mock.calls.filter((c) => c.cmd === 'open_link'));
      assert.deepEqual(links.map((c) => c.args), [{ key: 'privacy' }]);
    },
  },
  {
    name: 'a check that finds a release shows the banner at once, with its line',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB, 'plugin:updater|check': [{ value: null }, { hold: true }] },
    async run({ page, mock }) {
      await mock.waitForCall('plugin:updater|check');
      await openSettings(page);
      assert.equal(await banner(page).count(), 0);
      await checkKey(page).click();
      assert.ok(await checkKey(page).isDisabled(), 'the check key is disabled while checking');
      assert.equal(await checkKey(page).locator('svg.spin').count(), 1, 'its icon spins');
      await mock.release('plugin:updater|check', { value: RELEASE });
      await banner(page).waitFor();
      assert.equal(await banner(page).locator('.engr').textContent(), 'KVO HUB 1.3.0 AVAILABLE');
      assert.equal(await banner(page).locator('.led.hot').count(), 1);
      assert.equal(await checkLine(page).textContent(), '1.3.0 is available.');
      assert.ok(!(await checkKey(page).isDisabled()));
    },
  },
  {
    name: "a later check answering null reads \"You're up to date.\" while the banner stays",
    storage: EN,
    answers: { ...ACCOUNT, ...HUB, 'plugin:updater|check': [{ value: RELEASE }, { value: null }, { error: 'update_network' }] },
    async run({ page }) {
      await banner(page).waitFor();
      await openSettings(page);
      assert.equal(await checkLine(page).textContent(), '1.3.0 is available.');
      await checkKey(page).click();
      await waitFor(async () => (await checkLine(page).textContent()) === "You're up to date.", 'the up-to-date line');
      assert.equal(await banner(page).count(), 1, 'the banner of the earlier release stays');
      await checkKey(page).click();
      await waitFor(
        async () => (await checkLine(page).textContent()) === "Couldn't check (no Hub release yet, or offline).",
        'the error line',
      );
      // The result line stays when leaving the settings and coming back.
      await page.locator('.avatar-btn').click();
      await openSettings(page);
      assert.equal(await checkLine(page).textContent(), "Couldn't check (no Hub release yet, or offline).");
    },
  },
  {
    name: 'a failed update shows the failure toast and the banner can be pressed again',
    storage: EN,
    answers: {
      ...ACCOUNT,
      ...HUB,
      'plugin:updater|check': { value: RELEASE },
      'plugin:updater|download_and_install': [{ error: 'update_signature' }, { value: null }],
      'plugin:process|restart': { error: 'restart_failed' },
    },
    async run({ page, mock }) {
      await bannerKey(page).click();
      const toast = page.locator('.toast.bad');
      await toast.waitFor();
      assert.equal((await toast.textContent()).trim(), "Couldn't update KVO Hub, try again later.");
      await waitFor(async () => !(await bannerKey(page).isDisabled()), 'the banner key enabled again');
      const [first] = await mock.calls('plugin:updater|download_and_install');
      assert.equal(first.args.rid, 7);
      assert.equal(typeof first.args.onEvent?.__channel, 'number', 'a progress channel goes with it');
      assert.equal((await mock.calls('plugin:process|restart')).length, 0);

      // The second try installs, and then the restart fails: the same toast.
      await page.evaluate(() => document.querySelector('.toast')?.click());
      await bannerKey(page).click();
      await mock.waitForCall('plugin:process|restart');
      await page.locator('.toast.bad').waitFor();
      await waitFor(async () => !(await bannerKey(page).isDisabled()), 'the banner key enabled again');
      assert.equal((await mock.calls('plugin:updater|download_and_install')).length, 2);
    },
  },
  {
    name: 'a second press while updating is impossible; after the install the restarter is called',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: {
      ...ACCOUNT,
      ...HUB,
      'plugin:updater|check': { value: RELEASE },
      'plugin:updater|download_and_install': { hold: true },
      'plugin:process|restart': { hold: true },
    },
    async run({ page, mock }) {
      await banner(page).waitFor();
      assert.equal(await banner(page).locator('.engr').textContent(), 'KVO HUB 1.3.0 ĐÃ CÓ');
      await bannerKey(page).click();
      assert.ok(await bannerKey(page).isDisabled(), 'disabled while updating');
      assert.equal(await bannerKey(page).locator('svg.spin').count(), 1, 'a spinner replaces the download icon');
      await bannerKey(page).click({ force: true });
      await bannerKey(page).dispatchEvent('click');
      await mock.release('plugin:updater|download_and_install', { value: null });
      await mock.waitForCall('plugin:process|restart');
      assert.equal((await mock.calls('plugin:updater|download_and_install')).length, 1);
      assert.ok(await bannerKey(page).isDisabled(), 'still updating until the program is gone');
    },
  },
  {
    name: 'before the product list: "Version" alone and no hint; sign-out keeps the banner and the check line',
    storage: EN,
    answers: {
      ...ACCOUNT,
      hub_load: [{ hold: true }, HUB.hub_load],
      'plugin:updater|check': [{ value: RELEASE }, { value: null }],
      account_send_code: { value: null },
      account_verify_code: { value: { email: 'minh@example.com', name: 'Minh' } },
    },
    async run({ page, mock }) {
      await banner(page).waitFor();
      await openSettings(page);
      assert.equal(await page.locator('.version-line').textContent(), 'Version ');
      assert.equal(await page.locator('.source-hint').count(), 0);
      await checkKey(page).click();
      await waitFor(async () => (await checkLine(page).textContent()) === "You're up to date.", 'the up-to-date line');

      await page.locator('.settings button', { hasText: 'Sign out' }).click();
      await page.locator('.login-wrap').waitFor();
      assert.equal((await mock.calls('account_logout')).length, 1);
      await page.getByPlaceholder('Your email').fill('minh@example.com');
      await page.getByPlaceholder('Your email').press('Enter');
      await page.locator('input.login-code').pressSequentially('123456');
      await page.locator('input.login-code').press('Enter');
      await page.locator('.hub.wall').waitFor();
      await banner(page).waitFor();
      await openSettings(page);
      assert.equal(await checkLine(page).textContent(), "You're up to date.", 'the result line survives the sign-out');
      assert.equal(await page.locator('.account-who b').textContent(), 'Minh');
    },
  },
];
