// Start-up: which screen shows, what is stored and what is called, for each stored state.
import { assert, waitFor } from '../flow_kit.mjs';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };

const cmds = (calls) => calls.map((c) => c.cmd);

export default [
  {
    name: 'no account: the splash, then the first-run sign-in screen; start calls in order',
    answers: { account_load: { hold: true } },
    async run({ page, mock }) {
      await page.locator('.splash').waitFor();
      await mock.release('account_load', { value: null });
      await page.locator('.login-wrap .welcome-card.two').waitFor();
      await page.getByRole('heading', { name: 'Chào mừng tới KVO Hub' }).waitFor();
      await page.getByText('Làm quen chút nhé').waitFor();
      const calls = await mock.calls();
      assert.deepEqual(cmds(calls), ['account_load', 'plugin:event|listen']);
      assert.deepEqual(calls[1].args, { event: 'hub-progress' });
      assert.deepEqual(await mock.storage(), { 'kvo-hub-motion': 'on' });
      // At a first run the language choice stays in memory.
      await page.getByRole('button', { name: 'English' }).click();
      await page.getByRole('heading', { name: 'Welcome to KVO Hub' }).waitFor();
      assert.equal((await mock.storage())['kvo-hub-lang'], undefined);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi');
    },
  },
  {
    name: 'the progress subscription is ended when the page goes away',
    async run({ page, mock }) {
      await page.locator('.login-wrap').waitFor();
      const [listened] = await mock.waitForCall('plugin:event|listen');
      await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
      const [ended] = await mock.waitForCall('plugin:event|unlisten');
      assert.equal(ended.args.event, 'hub-progress');
      assert.equal(typeof ended.args.eventId, 'number');
      assert.ok(listened.at < ended.at);
    },
  },
  {
    name: '"en" stored: English sign-in screen, no first run, the keys written again',
    storage: { 'kvo-hub-lang': 'en', 'kvo-hub-motion': 'off' },
    async run({ page, mock }) {
      await page.getByRole('heading', { name: 'Sign in to KVO Hub' }).waitFor();
      assert.equal(await page.locator('.profile-ask').count(), 0);
      assert.equal(await page.locator('.welcome-card.two').count(), 0);
      const stored = await mock.storage();
      assert.equal(stored['kvo-hub-lang'], 'en');
      assert.equal(stored['kvo-hub-motion'], 'off');
      assert.deepEqual(cmds(await mock.calls()), ['account_load', 'plugin:event|listen']);
    },
  },
  {
    name: 'an account at a first run: the welcome screen while ping, hub_load and the update check run',
    answers: { account_load: { value: ACCOUNT }, hub_load: { hold: true }, account_ping: { hold: true } },
    async run({ page, mock }) {
      await page.getByRole('heading', { name: 'Chào mừng tới KVO Hub' }).waitFor();
      await page.getByText('lan@example.com').waitFor();
      const started = cmds(await mock.calls());
      for (const cmd of ['account_ping', 'hub_load', 'plugin:updater|check'])
        assert.ok(started.includes(cmd), `${cmd} was called behind the welcome screen`);
      assert.ok(started.indexOf('account_ping') < started.indexOf('hub_load'));
      assert.ok(started.indexOf('hub_load') < started.indexOf('plugin:updater|check'));
      assert.equal((await mock.storage())['kvo-hub-lang'], undefined);
      await page.locator('.chips button', { hasText: 'Nhạc công' }).click();
      await page.getByRole('button', { name: 'Vào Hub' }).click();
      await page.locator('.hub.wall').waitFor();
      const sent = await mock.waitForCall('account_profile');
      assert.deepEqual(sent[0].args, { job: 'Nhạc công', source: '', studioClients: '', lang: 'vi' });
      assert.equal((await mock.storage())['kvo-hub-lang'], 'vi');
      await waitFor(async () => !('kvo-hub-profile-pending' in (await mock.storage())), 'the pending answers removed');
      // Answers that arrive after the screen changed are still taken.
      await mock.release('hub_load');
      await mock.release('account_ping');
      assert.equal(await page.locator('.hub.wall').count(), 1);
    },
  },
  {
    name: 'Continue with no answers: the first run ends, nothing is sent or kept for sending',
    storage: { 'kvo-hub-motion': 'off' },
    answers: { account_load: { value: ACCOUNT } },
    async run({ page, mock }) {
      await page.getByRole('button', { name: 'English' }).click();
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.locator('.hub.wall.no-motion').waitFor();
      await page.waitForTimeout(150);
      assert.equal((await mock.calls('account_profile')).length, 0);
      assert.deepEqual(await mock.storage(), { 'kvo-hub-lang': 'en', 'kvo-hub-motion': 'off' });
    },
  },
  {
    name: 'Use another account: signed out, back to the first-run sign-in form with the answers kept',
    answers: { account_load: { value: ACCOUNT } },
    async run({ page, mock }) {
      await page.locator('.chips button', { hasText: 'TikTok' }).click();
      await page.getByRole('button', { name: 'Dùng tài khoản khác' }).click();
      await page.getByRole('heading', { name: 'Chào mừng tới KVO Hub' }).waitFor();
      await page.getByPlaceholder('Email của bạn').waitFor();
      await mock.waitForCall('account_logout');
      assert.equal(await page.locator('.chips button.on').innerText(), 'TikTok');
      assert.equal((await mock.storage())['kvo-hub-lang'], undefined);
    },
  },
  {
    name: 'account_ping answers "signed_out": back to the sign-in screen',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { account_load: { value: ACCOUNT }, account_ping: { hold: true } },
    async run({ page, mock }) {
      await page.locator('.hub.wall').waitFor();
      await mock.release('account_ping', { error: 'signed_out' });
      await page.getByRole('heading', { name: 'Đăng nhập KVO Hub' }).waitFor();
      assert.equal(await page.locator('.hub.wall').count(), 0);
    },
  },
  {
    name: 'account_ping answers "network": nothing visible happens',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { account_load: { value: ACCOUNT }, account_ping: { error: 'network' } },
    async run({ page, mock }) {
      await page.locator('.hub.wall').waitFor();
      await mock.waitForCall('account_ping');
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.hub.wall').count(), 1);
      assert.equal(await page.locator('.toast').count(), 0);
    },
  },
  {
    name: 'hub_load fails: a bad toast with its sentence and detail; a click clears it',
    storage: { 'kvo-hub-lang': 'vi', 'kvo-hub-motion': 'off' },
    answers: { account_load: { value: ACCOUNT }, hub_load: { error: 'network:timed out' } },
    async run({ page }) {
      const toast = page.locator('.toast.glass.bad');
      await toast.waitFor();
      assert.equal(await toast.innerText(), 'Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại. (timed out)');
      assert.equal(await toast.locator('.led.clip').count(), 1);
      assert.equal(await page.locator('.hub.wall.no-motion').count(), 1);
      await toast.click();
      await toast.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'a failed update check and a failed profile sending show nothing; the answers stay stored',
    storage: {
      'kvo-hub-lang': 'en',
      'kvo-hub-profile-pending': '{"job":"Khác","source":"YouTube","studio_clients":"Không"}',
    },
    answers: {
      account_load: { value: ACCOUNT },
      account_profile: { error: 'network' },
      'plugin:updater|check': { error: 'update_network' },
    },
    async run({ page, mock }) {
      await page.locator('.hub.wall').waitFor();
      const sent = await mock.waitForCall('account_profile');
      assert.deepEqual(sent[0].args, { job: 'Khác', source: 'YouTube', studioClients: 'Không', lang: 'en' });
      await mock.waitForCall('plugin:updater|check');
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.toast').count(), 0);
      assert.ok('kvo-hub-profile-pending' in (await mock.storage()));
    },
  },
  // Stored pending answers at start: [stored text, whether an account is stored, sent args or null, key kept].
  ...[
    ['{"job":"Khác","source":"","studio_clients":"Không"}', true, { job: 'Khác', source: '', studioClients: 'Không' }, false],
    ['{"studio_clients":"Không"}', true, { job: '', source: '', studioClients: 'Không' }, false],
    ['{"job":"Khác"}', false, null, true],
    ['not json', true, null, false],
    ['null', true, null, false],
    ['[]', true, null, false],
    ['{"job":5}', true, null, false],
    ['{"job":"Khác","source":null}', true, null, false],
  ].map(([stored, signedIn, sent, kept]) => ({
    name: `pending answers ${stored} ${signedIn ? 'with' : 'without'} an account`,
    storage: { 'kvo-hub-lang': 'vi', 'kvo-hub-profile-pending': stored },
    answers: { account_load: { value: signedIn ? ACCOUNT : null } },
    async run({ page, mock }) {
      await page.locator(signedIn ? '.hub.wall' : '.login-wrap').waitFor();
      // What the start does with the stored answers, then a moment in which nothing more is sent.
      const pending = async () => (await mock.storage())['kvo-hub-profile-pending'];
      await waitFor(
        async () => (await mock.calls('account_profile')).length >= (sent ? 1 : 0) && (await pending()) === (kept ? stored : undefined),
        'the stored answers sent or kept',
      );
      await page.waitForTimeout(150);
      const calls = await mock.calls('account_profile');
      assert.deepEqual(calls.map((c) => c.args), sent ? [{ ...sent, lang: 'vi' }] : []);
      assert.equal((await mock.storage())['kvo-hub-profile-pending'], kept ? stored : undefined);
    },
  })),
];
