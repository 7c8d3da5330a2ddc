// The screens under a dialog: they stand still where they are while the bug dialog or the uninstall
// confirmation covers the rack and go on from there once it closes; the motion setting is left as
// it is. A click on "Add image" leaves the caret in the message.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const START = {
  storage: { 'kvo-hub-lang': 'en', 'kvo-hub-motion': 'on' },
  answers: {
    account_load: { value: { email: 'lan@example.com', name: 'Lan' } },
    hub_load: { value: hubState },
    hub_rescan: { value: hubState },
  },
};

// The screens' stylesheet movements (running ones and where each stands) and the vector drawings'
// clocks, with the classes of the main screen.
const screens = (page) =>
  page.evaluate(() => {
    const own = document.getAnimations().filter((a) => a.effect?.target?.closest?.('.panel-art'));
    const drawings = [...document.querySelectorAll('.panel-art svg')].filter((svg) =>
      svg.querySelector('animate, animateTransform'),
    );
    const wall = document.querySelector('.hub.wall');
    return {
      running: own.filter((a) => a.playState === 'running').length,
      times: own.map((a) => a.currentTime),
      paused: drawings.map((svg) => svg.animationsPaused()),
      clocks: drawings.map((svg) => svg.getCurrentTime()),
      held: wall.classList.contains('dialog-open'),
      noMotion: wall.classList.contains('no-motion'),
    };
  });

const drawer = (page) => page.locator('.slot.open .drawer-tray');

async function openDrawer(page) {
  await page.locator('.unit[data-id="kvo-glimra"] .u-title').click();
  await drawer(page).waitFor();
}

const DIALOGS = [
  {
    name: 'the bug dialog',
    async open(page) {
      await openDrawer(page);
      await drawer(page).getByRole('button', { name: 'Report a bug' }).click();
      await page.locator('.bug-dialog').waitFor();
    },
    async close(page) {
      await page.locator('.bug-dialog').getByRole('button', { name: 'Cancel' }).click();
    },
  },
  {
    name: 'the uninstall confirmation',
    async open(page) {
      await openDrawer(page);
      await drawer(page).locator('.btn.danger-outline').click();
      await page.locator('.uninstall-dialog').waitFor();
    },
    async close(page) {
      await page.locator('.uninstall-dialog').getByRole('button', { name: 'Cancel' }).click();
    },
  },
];

// What the shell runs while nobody sees the window (fully covered or minimised) and when it shows again.
const setUnseen = (page, unseen) =>
  page.evaluate((value) => {
    document.documentElement.classList.toggle('window-unseen', value);
    window.dispatchEvent(new Event('kvo-window-unseen'));
  }, unseen);

// A moment after `held` was read the screens stand where they stood, with motion still on and the
// stored setting untouched; answers what they show then.
async function standsHeld(page, mock, held) {
  await page.waitForTimeout(300);
  const later = await screens(page);
  assert.deepEqual(later.times, held.times, 'the stylesheet movements stand where they were');
  assert.deepEqual(later.clocks, held.clocks, 'the vector clocks stand');
  assert.ok(!later.noMotion, 'motion stays on');
  assert.equal((await mock.storage())['kvo-hub-motion'], 'on', 'the stored setting is untouched');
  return later;
}

const runningAnywhere = (page) =>
  page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);

export default [
  {
    name: 'an unseen window holds every movement where it is and lets it go on when the window shows',
    ...START,
    async run({ page, mock }) {
      await page.locator('.rack-slots .screen.grs').waitFor();
      const before = await screens(page);
      assert.ok(before.running > 0 && before.paused.every((p) => !p), 'the screens move at first');

      await setUnseen(page, true);
      await waitFor(async () => (await screens(page)).paused.every(Boolean), 'the vector drawings to pause');
      const held = await screens(page);
      assert.equal(await runningAnywhere(page), 0, 'no stylesheet movement runs anywhere on the page');
      const later = await standsHeld(page, mock, held);

      await setUnseen(page, false);
      await waitFor(async () => (await screens(page)).paused.every((p) => !p), 'the vector drawings to go on');
      const after = await screens(page);
      assert.equal(after.running, before.running, 'the same movements run again');
      assert.ok(after.times.every((time, i) => time >= later.times[i]), 'from where they stood');
    },
  },
  {
    name: 'a window shown again under an open dialog keeps the screens held by the dialog',
    ...START,
    async run({ page }) {
      await page.locator('.rack-slots .screen.grs').waitFor();
      await DIALOGS[0].open(page);
      await setUnseen(page, true);
      await setUnseen(page, false);
      await page.waitForTimeout(100);
      const held = await screens(page);
      assert.equal(held.running, 0, 'no stylesheet movement of the screens runs');
      assert.deepEqual(held.paused, [true, true], 'the vector drawings stay paused');
      await DIALOGS[0].close(page);
      await waitFor(async () => (await screens(page)).paused.every((p) => !p), 'the screens to go on');
    },
  },
  ...DIALOGS.map((dialog) => ({
    name: `${dialog.name} holds the screens where they are and lets them go on when it closes`,
    ...START,
    async run({ page, mock }) {
      await page.locator('.rack-slots .screen.grs').waitFor();
      const before = await screens(page);
      assert.ok(before.running > 0 && before.paused.length === 2, 'the screens move at first');
      assert.ok(!before.held && before.paused.every((p) => !p));

      await dialog.open(page);
      const held = await screens(page);
      assert.ok(held.held, 'the main screen carries dialog-open');
      assert.equal(held.running, 0, 'no stylesheet movement runs');
      assert.deepEqual(held.paused, [true, true], 'the vector drawings are paused');
      const later = await standsHeld(page, mock, held);

      await dialog.close(page);
      const after = await screens(page);
      assert.ok(!after.held, 'dialog-open is gone');
      assert.equal(after.running, before.running, 'the same movements run again');
      assert.deepEqual(after.paused, [false, false]);
      await waitFor(async () => {
        const now = await screens(page);
        return now.clocks.every((clock, i) => clock > later.clocks[i]);
      }, 'the vector clocks to go on');
    },
  })),
  {
    name: 'a click on "Add image" leaves the caret in the message, so keys after it land there',
    ...START,
    async run({ page }) {
      await DIALOGS[0].open(page);
      const message = page.locator('.bug-dialog textarea');
      await message.click();
      await page.keyboard.type('Nút cài ');
      const chooser = page.waitForEvent('filechooser');
      await page.locator('.bug-dialog .shot.add').click();
      await chooser;
      assert.ok(await message.evaluate((el) => el === document.activeElement), 'the message keeps the focus');
      await page.keyboard.type('đặt');
      assert.equal(await message.inputValue(), 'Nút cài đặt');
    },
  },
];
