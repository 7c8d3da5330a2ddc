// The code field: the digits of whatever is pasted, then the first six; a typed seventh digit
// changes nothing wherever the caret is.
import { assert } from '../flow_kit.mjs';

async function codeStep(page) {
  await page.getByPlaceholder('Email của bạn').fill('lan@example.com');
  await page.getByRole('button', { name: 'Gửi mã đăng nhập' }).click();
  const code = page.locator('input.login-code');
  await code.waitFor();
  return code;
}

async function paste(page, field, text) {
  await page.evaluate((value) => navigator.clipboard.writeText(value), text);
  await field.press('Control+V');
}

const PASTED = [
  ['123 456', '123456'],
  ['Mã của bạn là 654 321. Hết hạn sau 10 phút.', '654321'],
  ['12-34-56-78', '123456'],
  ['98 76', '9876'],
];

export default [
  {
    name: 'pasted codes with spaces and words around them keep their six digits',
    storage: { 'kvo-hub-lang': 'vi' },
    async run({ page }) {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      const code = await codeStep(page);
      for (const [text, kept] of PASTED) {
        await code.fill('');
        await paste(page, code, text);
        assert.equal(await code.inputValue(), kept, `pasting ${JSON.stringify(text)}`);
      }
      assert.ok(await page.getByRole('button', { name: 'Xác nhận' }).isDisabled(), 'four digits are not a code');
    },
  },
  {
    name: 'a full code: a seventh digit typed anywhere changes nothing, a typed digit over a selection replaces it',
    storage: { 'kvo-hub-lang': 'vi' },
    async run({ page }) {
      const code = await codeStep(page);
      await code.pressSequentially('123456');
      await code.pressSequentially('7');
      assert.equal(await code.inputValue(), '123456');
      await code.press('Home');
      await code.pressSequentially('8');
      assert.equal(await code.inputValue(), '123456', 'typed before the others');
      await code.press('ArrowRight');
      await code.pressSequentially('9');
      assert.equal(await code.inputValue(), '123456', 'typed in the middle');
      await code.press('Control+A');
      await code.pressSequentially('5');
      assert.equal(await code.inputValue(), '5');
    },
  },
];
