// Sign-in failures: every failure but "cancelled" says why, an empty error text included.
import { assert } from '../flow_kit.mjs';

const GENERAL = {
  vi: 'Có lỗi xảy ra, thử lại nhé.',
  en: 'Something went wrong, please try again.',
};

// Runs one action of the form up to its failure; returns the button that starts it.
const ACTIONS = {
  async send(page, language) {
    await page.getByPlaceholder(language === 'en' ? 'Your email' : 'Email của bạn').fill('lan@example.com');
    const button = page.getByRole('button', { name: language === 'en' ? 'Send sign-in code' : 'Gửi mã đăng nhập' });
    await button.click();
    return button;
  },
  async verify(page, language) {
    await ACTIONS.send(page, language);
    await page.locator('input.login-code').fill('123456');
    const button = page.getByRole('button', { name: language === 'en' ? 'Confirm' : 'Xác nhận' });
    await button.click();
    return button;
  },
  async google(page, language) {
    const button = page.getByRole('button', { name: language === 'en' ? 'Sign in with Google' : 'Đăng nhập bằng Google' });
    await button.click();
    return button;
  },
};

const COMMAND = { send: 'account_send_code', verify: 'account_verify_code', google: 'account_google_login' };

const CASES = [
  ['send', '', 'en'],
  ['send', '', 'vi'],
  ['verify', '', 'en'],
  ['verify', 'no_such_code', 'vi'],
  ['google', '', 'vi'],
  ['google', '', 'en'],
];

export default CASES.map(([action, error, language]) => ({
  name: `${action} failing with ${JSON.stringify(error)} (${language}): the general sentence, the button back`,
  storage: { 'kvo-hub-lang': language },
  answers: { [COMMAND[action]]: { error } },
  async run({ page, mock }) {
    const button = await ACTIONS[action](page, language);
    await mock.waitForCall(COMMAND[action]);
    await page.locator('.login-error', { hasText: GENERAL[language] }).waitFor();
    assert.equal(await page.locator('.login-error').count(), 1);
    assert.ok(await button.isEnabled(), 'the form is usable again');
  },
}));
