// The sign-in screen: e-mail code from typing to the main screen, Google and its cancel, errors.
import { assert, waitFor } from '../flow_kit.mjs';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };

export default [
  {
    name: 'e-mail sign-in at a first run: typing, sending, the code rule, confirming, then stored',
    answers: { account_verify_code: { value: ACCOUNT } },
    async run({ page, mock }) {
      await page.locator('.chips button', { hasText: 'Ca sĩ/rapper' }).click();
      await page.locator('.chips button', { hasText: 'Google' }).click();
      await page.locator('.chips button', { hasText: 'Có, 20–100 khách/tháng' }).click();
      await page.getByText('Cảm ơn bạn nhiều!').waitFor();
      await page.getByRole('button', { name: 'English' }).click();
      // The chips follow the language; the answers stay Vietnamese.
      await page.locator('.chips button.on', { hasText: 'Yes, 20–100 clients a month' }).waitFor();

      const send = page.getByRole('button', { name: 'Send sign-in code' });
      const email = page.getByPlaceholder('Your email');
      for (const bad of ['lan@example.c', 'lan @example.com', 'lan@example']) {
        await email.fill(bad);
        assert.ok(await send.isDisabled(), `${bad} cannot be sent`);
        await email.press('Enter');
      }
      assert.equal((await mock.calls('account_send_code')).length, 0);
      await email.fill('  lan@example.com ');
      await page.getByPlaceholder('Name (optional)').fill('Lan');
      await page.getByPlaceholder('Name (optional)').press('Enter');
      assert.equal((await mock.calls('account_send_code')).length, 0, 'Enter in the name field does nothing');
      await email.press('Enter');
      const sent = await mock.waitForCall('account_send_code');
      assert.deepEqual(sent[0].args, { email: '  lan@example.com ', lang: 'en' });
      await page
        .getByText("A 6-digit code was sent to lan@example.com. Check Spam/Promotions if you don't see it.")
        .waitFor();

      const code = page.locator('input.login-code');
      await waitFor(() => code.evaluate((el) => el === document.activeElement), 'the code field focused');
      await code.pressSequentially('12a -3');
      assert.equal(await code.inputValue(), '123');
      await code.pressSequentially('45');
      const confirm = page.getByRole('button', { name: 'Confirm' });
      assert.ok(await confirm.isDisabled(), 'five digits do not enable Confirm');
      await code.press('Enter');
      await code.pressSequentially('67');
      assert.equal(await code.inputValue(), '123456', 'a seventh digit cannot be entered');
      assert.equal((await mock.calls('account_verify_code')).length, 0);
      await code.press('Enter');

      await page.locator('.hub.wall').waitFor();
      const verified = await mock.calls('account_verify_code');
      assert.deepEqual(verified.map((c) => c.args), [
        { email: '  lan@example.com ', code: '123456', name: 'Lan', consent: true },
      ]);
      const profile = await mock.waitForCall('account_profile');
      assert.deepEqual(profile[0].args, {
        job: 'Ca sĩ/rapper',
        source: 'Google',
        studioClients: 'Có, 20–100 khách/tháng',
        lang: 'en',
      });
      for (const cmd of ['account_ping', 'hub_load', 'plugin:updater|check']) await mock.waitForCall(cmd);
      assert.equal((await mock.storage())['kvo-hub-lang'], 'en');
    },
  },
  {
    name: 'code step: errors keep the step, Change email keeps the fields, Resend sends again unchecked',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { account_verify_code: [{ error: 'code_wrong' }, { error: 'a sentence from the account file' }] },
    async run({ page, mock }) {
      await page.getByPlaceholder('Email của bạn').fill('lan@example.com');
      await page.getByRole('button', { name: 'Gửi mã đăng nhập' }).click();
      const code = page.locator('input.login-code');
      await code.fill('000000');
      await page.getByRole('button', { name: 'Xác nhận' }).click();
      await page.locator('.login-error', { hasText: 'Mã chưa đúng, kiểm tra lại email.' }).waitFor();
      assert.equal(await page.locator('.login-info').count(), 0);
      await page.getByRole('button', { name: 'Xác nhận' }).click();
      await page.locator('.login-error', { hasText: 'Có lỗi xảy ra, thử lại nhé.' }).waitFor();
      assert.equal(await code.inputValue(), '000000');

      await mock.answer('account_send_code', { error: 'cooldown' });
      await page.getByRole('button', { name: 'Gửi lại mã' }).click();
      await page.locator('.login-error', { hasText: 'Vừa gửi mã rồi, đợi khoảng 1 phút rồi gửi lại.' }).waitFor();
      assert.equal((await mock.calls('account_send_code')).length, 2);
      await mock.answer('account_send_code', { value: null });
      await page.getByRole('button', { name: 'Gửi lại mã' }).click();
      await page.locator('.login-info', { hasText: 'Đã gửi mã 6 số tới lan@example.com.' }).waitFor();
      assert.equal(await code.inputValue(), '');

      await page.getByRole('button', { name: 'Đổi email' }).click();
      assert.equal(await page.getByPlaceholder('Email của bạn').inputValue(), 'lan@example.com');
      assert.equal(await page.locator('.login-info, .login-error').count(), 0);
    },
  },
  {
    name: 'Google cancelled: waiting label and cancel link, then the form again with no error',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { account_google_login: { hold: true } },
    async run({ page, mock }) {
      await page.getByRole('button', { name: 'Đăng nhập bằng Google' }).click();
      const waiting = page.getByRole('button', { name: 'Đang chờ đăng nhập trên trình duyệt…' });
      await waiting.waitFor();
      assert.ok(await waiting.isDisabled());
      assert.ok(await page.getByPlaceholder('Email của bạn').isDisabled());
      assert.ok(await page.locator('.login-consent input').isEnabled(), 'the consent box stays usable');
      const calls = await mock.calls('account_google_login');
      assert.deepEqual(calls[0].args, { consent: true });
      await page.getByRole('button', { name: 'Hủy' }).click();
      await mock.waitForCall('account_cancel_google');
      await mock.release('account_google_login', { error: 'cancelled' });
      const google = page.getByRole('button', { name: 'Đăng nhập bằng Google' });
      await google.waitFor();
      assert.ok(await google.isEnabled());
      assert.equal(await page.locator('.login-error').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Hủy' }).count(), 0);
    },
  },
  {
    name: 'Google fails: the sentence of the code, not split at ":"; consent unticked is passed on',
    storage: { 'kvo-hub-lang': 'en' },
    answers: { account_google_login: [{ error: 'browser' }, { error: 'browser:detail' }] },
    async run({ page, mock }) {
      await page.locator('.login-consent input').uncheck();
      await page.getByRole('button', { name: 'Sign in with Google' }).click();
      await page.locator('.login-error', { hasText: "Couldn't open the web browser." }).waitFor();
      await page.getByRole('button', { name: 'Sign in with Google' }).click();
      await page.locator('.login-error', { hasText: 'Something went wrong, please try again.' }).waitFor();
      const calls = await mock.calls('account_google_login');
      assert.deepEqual(calls[0].args, { consent: false });
      // The sentence follows the language.
      await page.getByRole('button', { name: 'Tiếng Việt' }).click();
      await page.locator('.login-error', { hasText: 'Có lỗi xảy ra, thử lại nhé.' }).waitFor();
    },
  },
];
