// The profile questions: an answer is kept as the Vietnamese text of its chip, whatever the language
// it was chosen in, and its chip is lit in either language.
import { assert, waitFor } from '../flow_kit.mjs';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const PENDING = 'kvo-hub-profile-pending';

// Every option of the three groups, in their order, as [Vietnamese, English].
const GROUPS = [
  ['job', [
    ['Kỹ sư mix/master', 'Mix/master engineer'],
    ['Producer/beatmaker', 'Producer/beatmaker'],
    ['Ca sĩ/rapper', 'Singer/rapper'],
    ['Nhạc công', 'Musician'],
    ['Làm content/stream', 'Content creator/streamer'],
    ['Chơi cho vui', 'Just for fun'],
    ['Khác', 'Other'],
  ]],
  ['source', [
    ['YouTube', 'YouTube'],
    ['Facebook', 'Facebook'],
    ['TikTok', 'TikTok'],
    ['Bạn bè giới thiệu', 'A friend'],
    ['Google', 'Google'],
    ['Lớp học/khoá học', 'A class/course'],
    ['Khác', 'Other'],
  ]],
  ['studio_clients', [
    ['Không', 'No'],
    ['Có, dưới 20 khách/tháng', 'Yes, under 20 clients a month'],
    ['Có, 20–100 khách/tháng', 'Yes, 20–100 clients a month'],
    ['Có, trên 100 khách/tháng', 'Yes, over 100 clients a month'],
  ]],
];
// The answers the flows end with, [Vietnamese, English] per group: all three differ between languages.
const CHOSEN = [['Nhạc công', 'Musician'], ['Bạn bè giới thiệu', 'A friend'], ['Có, dưới 20 khách/tháng', 'Yes, under 20 clients a month']];
const SENT = { job: CHOSEN[0][0], source: CHOSEN[1][0], studioClients: CHOSEN[2][0] };
const STORED = { job: CHOSEN[0][0], source: CHOSEN[1][0], studio_clients: CHOSEN[2][0] };

const group = (page, g) => page.locator('.profile-ask .pa-group').nth(g);
const literal = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const chip = (page, g, text) => group(page, g).locator('.chips button').filter({ hasText: new RegExp(`^${literal(text)}$`) });
// The texts of the lit chips of each group, and of the chips that report themselves pressed.
const lit = (page) =>
  page.locator('.profile-ask .pa-group').evaluateAll((groups) =>
    groups.map((g) => [...g.querySelectorAll('.chips button.on')].map((b) => b.textContent)));
const pressed = (page) =>
  page.locator('.profile-ask .pa-group').evaluateAll((groups) =>
    groups.map((g) => [...g.querySelectorAll('.chips button[aria-pressed="true"]')].map((b) => b.textContent)));
const language = (page, name) => page.locator('.login-wrap').getByRole('button', { name, exact: true }).click();

async function expectLit(page, texts, what) {
  const want = texts.map((t) => (t === null ? [] : [t]));
  await waitFor(async () => JSON.stringify(await lit(page)) === JSON.stringify(want), `${what}: lit`).catch(() => {});
  assert.deepEqual(await lit(page), want, `${what}: lit`);
  assert.deepEqual(await pressed(page), want, `${what}: pressed`);
}

// Chooses the final answers in English and checks them lit in both languages.
async function chooseInEnglish(page) {
  for (const [g, [, en]] of CHOSEN.entries()) await chip(page, g, en).click();
  await page.getByText('Thank you!').waitFor();
  await expectLit(page, CHOSEN.map(([, en]) => en), 'chosen in English');
  await language(page, 'Tiếng Việt');
  await expectLit(page, CHOSEN.map(([vi]) => vi), 'shown in Vietnamese');
  await language(page, 'English');
  await expectLit(page, CHOSEN.map(([, en]) => en), 'English again');
}

export default [
  {
    name: 'every chip picked in English lights in English and in Vietnamese',
    answers: { account_load: { value: ACCOUNT } },
    async run({ page }) {
      await page.getByRole('heading', { name: 'Chào mừng tới KVO Hub' }).waitFor();
      await language(page, 'English');
      for (const [g, [key, options]] of GROUPS.entries()) {
        for (const [vi, en] of options) {
          await chip(page, g, en).click();
          const row = (text) => GROUPS.map((_, i) => (i === g ? text : null));
          await expectLit(page, row(en), `${key} "${en}" in English`);
          await language(page, 'Tiếng Việt');
          await expectLit(page, row(vi), `${key} "${en}" in Vietnamese`);
          await language(page, 'English');
        }
        // The last option is chosen: a second click clears it before the next group.
        await chip(page, g, options.at(-1)[1]).click();
        await expectLit(page, GROUPS.map(() => null), `${key} cleared`);
      }
    },
  },
  {
    name: 'answers chosen in English: the Vietnamese texts are stored and sent on Continue',
    answers: { account_load: { value: ACCOUNT }, account_profile: { hold: true } },
    async run({ page, mock }) {
      await page.getByRole('heading', { name: 'Chào mừng tới KVO Hub' }).waitFor();
      await language(page, 'English');
      await chooseInEnglish(page);
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.locator('.hub.wall').waitFor();
      const [sent] = await mock.waitForCall('account_profile');
      assert.deepEqual(sent.args, { ...SENT, lang: 'en' });
      assert.deepEqual(JSON.parse((await mock.storage())[PENDING]), STORED);
      await mock.release('account_profile', { value: null });
      await waitFor(async () => !(PENDING in (await mock.storage())), 'the pending answers removed');
    },
  },
  {
    name: 'answers chosen in English stay lit on the sign-in screen after "Use another account", and are sent at sign-in',
    answers: { account_load: { value: ACCOUNT }, account_google_login: { value: ACCOUNT } },
    async run({ page, mock }) {
      await page.getByRole('heading', { name: 'Chào mừng tới KVO Hub' }).waitFor();
      await language(page, 'English');
      await chooseInEnglish(page);
      await page.getByRole('button', { name: 'Use another account' }).click();
      await page.getByPlaceholder('Your email').waitFor();
      await mock.waitForCall('account_logout');
      await expectLit(page, CHOSEN.map(([, en]) => en), 'sign-in screen in English');
      await language(page, 'Tiếng Việt');
      await expectLit(page, CHOSEN.map(([vi]) => vi), 'sign-in screen in Vietnamese');
      await page.getByRole('button', { name: 'Đăng nhập bằng Google' }).click();
      await page.locator('.hub.wall').waitFor();
      const [sent] = await mock.waitForCall('account_profile');
      assert.deepEqual(sent.args, { ...SENT, lang: 'vi' });
    },
  },
];
