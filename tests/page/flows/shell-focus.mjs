// Keyboard focus: every control reached with Tab shows the accent (a 2 px outline, or the field's own
// accent ring or border), a pointer's click shows none, and a control that was disabled while its
// request ran gets the focus back afterwards.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'an@example.com', name: 'An' };
const ACCENT = 'rgb(255, 90, 60)';
const MAIN = {
  storage: { 'kvo-hub-lang': 'en' },
  answers: { account_load: { value: ACCOUNT }, hub_load: { value: hubState } },
};

// The focused element and how its focus shows.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    window.__focusSeen ??= 0;
    el.dataset.focusSeen ??= String((window.__focusSeen += 1));
    return {
      id: el.dataset.focusSeen,
      what: `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent || el.placeholder || el.title || '').trim().slice(0, 24)}"`,
      body: el === document.body,
      visible: el.matches(':focus-visible'),
      outline: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`,
      ring: `${s.boxShadow} ${s.borderColor}`,
    };
  });

const shows = (f) => f.outline === `solid 2px ${ACCENT}` || (f.outline.startsWith('none') && f.ring.includes(ACCENT));

// Tabs through the page from its start until the focus comes round again; answers the controls whose
// focus does not show in the accent.
async function walk(page, limit = 80) {
  await page.evaluate(() => document.activeElement?.blur());
  const seen = new Set();
  const wrong = [];
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    if (f.body) continue;
    if (seen.has(f.id)) break;
    seen.add(f.id);
    if (!f.visible || !shows(f)) wrong.push(`${f.what}: ${f.outline} / ${f.ring}`);
  }
  assert.ok(seen.size >= 3, `only ${seen.size} controls reached`);
  return { wrong, count: seen.size };
}

export default [
  {
    name: 'focus by keyboard in the accent on every control: rack, open drawer, settings',
    ...MAIN,
    async run({ page }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      await page.locator('.u-title').first().click();
      await page.locator('.slot.open').waitFor();
      const rack = await walk(page);
      assert.deepEqual(rack.wrong, [], 'rack and drawer');
      assert.ok(rack.count >= 20, `${rack.count} controls on the rack`);
      await page.locator('.avatar-btn').click();
      await page.locator('.avatar-btn.on').waitFor();
      assert.deepEqual((await walk(page)).wrong, [], 'settings');
    },
  },
  {
    name: 'focus by keyboard in the accent on the sign-in screen',
    storage: { 'kvo-hub-lang': 'en' },
    async run({ page }) {
      await page.locator('.track-input').first().waitFor();
      assert.deepEqual((await walk(page)).wrong, [], 'sign-in');
    },
  },
  {
    name: 'focus by keyboard in the accent in the bug dialog',
    ...MAIN,
    async run({ page }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      await page.locator('.u-title').first().click();
      await page.locator('.slot.open .btn', { hasText: 'Report a bug' }).click();
      await page.locator('.bug-dialog').waitFor();
      assert.deepEqual((await walk(page)).wrong, [], 'bug dialog');
    },
  },
  {
    name: 'a pointer click shows no focus ring',
    ...MAIN,
    async run({ page }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      for (const target of [page.locator('.tabs button').nth(1), page.locator('.motion-btn'), page.locator('.icon-btn.pull').first()]) {
        await target.click();
        const f = await focused(page);
        if (!f.body) assert.ok(f.outline.startsWith('none'), `${f.what}: ${f.outline}`);
      }
    },
  },
  {
    name: 'the e-mail field keeps its focus and ring after a failed sending',
    storage: { 'kvo-hub-lang': 'en' },
    answers: { account_send_code: { delay: 300, error: 'network' } },
    async run({ page }) {
      const field = page.locator('.track-input').first();
      await field.focus();
      await page.keyboard.type('an@example.com');
      await page.keyboard.press('Enter');
      await page.locator('.login-error').waitFor();
      const f = await waitFor(async () => { const now = await focused(page); return !now.body && now; }, 'the focus back')
        .catch(() => focused(page));
      assert.match(f.what, /^input\.track-input/);
      assert.ok(shows(f), `${f.what}: ${f.outline} / ${f.ring}`);
    },
  },
  {
    name: 'the refresh key pressed by keyboard has the focus again when the load is over',
    ...MAIN,
    answers: { ...MAIN.answers, hub_load: [{ value: hubState }, { delay: 300, value: hubState }] },
    async run({ page, mock }) {
      await page.locator('.rack-slots article.unit').first().waitFor();
      await page.locator('.icon-btn.refresh').focus();
      await page.keyboard.press('Enter');
      await mock.waitForCall('hub_load', 2);
      await waitFor(() => page.locator('.icon-btn.refresh').isEnabled(), 'the load over');
      const f = await waitFor(async () => { const now = await focused(page); return !now.body && now; }, 'the focus back')
        .catch(() => focused(page));
      assert.match(f.what, /^button\.icon-btn\.refresh/);
      assert.ok(shows(f), `${f.what}: ${f.outline}`);
    },
  },
];
