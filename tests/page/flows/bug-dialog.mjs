// The bug-report dialog against the mock bridge: attachments from drops, pastes and the picker,
// the scaled JPEG, sending and closing.
import { assert, waitFor } from '../flow_kit.mjs';

const ACCOUNT = { account_load: { value: { email: 'lan.anh@example.com', name: 'Lan Anh' } } };
const HUB = {
  hub_load: {
    value: {
      hub_version: '1.2.9',
      source: 'online',
      os: 'macos',
      products: [
        { id: 'kvo-chord', name: 'KVO Chord', kind: 'plugin', installed: { version: '2.1.0', locations: [] }, status: 'installed' },
        { id: 'kvo-verb', name: 'KVO Verb', kind: 'plugin', installed: null, status: 'available' },
      ],
    },
  },
};
const EN = { 'kvo-hub-lang': 'en' };

async function openDialog(page) {
  await page.locator('.avatar-btn').click();
  await page.locator('.settings button', { hasText: /^(Report a bug|Báo lỗi)$/ }).click();
  await page.locator('.bug-dialog').waitFor();
}

// Makes files in the page (window.__files) from specs: {name, type, png: [w, h], noise, size, bytes}.
// `size` pads a PNG with zero bytes after its end; `bytes` makes a file of that many zero bytes.
async function makeFiles(page, specs) {
  await page.evaluate(async (list) => {
    async function make(spec) {
      const parts = [];
      if (spec.png) {
        const canvas = document.createElement('canvas');
        [canvas.width, canvas.height] = spec.png;
        const g = canvas.getContext('2d');
        if (spec.noise) {
          const data = g.createImageData(canvas.width, canvas.height);
          let seed = 12345;
          for (let i = 0; i < data.data.length; i += 1) {
            seed = (seed * 1103515245 + 12345) >>> 0;
            data.data[i] = i % 4 === 3 ? 255 : seed >>> 24;
          }
          g.putImageData(data, 0, 0);
        } else {
          g.fillStyle = '#c0392b';
          g.fillRect(0, 0, canvas.width, canvas.height);
          g.fillStyle = '#f1ebdd';
          g.fillRect(canvas.width / 4, canvas.height / 4, canvas.width / 2, canvas.height / 2);
        }
        parts.push(await new Promise((resolve) => canvas.toBlob(resolve, 'image/png')));
      }
      if (spec.bytes) parts.push(new Uint8Array(spec.bytes));
      const file = new File(parts, spec.name ?? '', { type: spec.type ?? 'image/png' });
      if (spec.size) {
        if (file.size > spec.size) throw new Error(`the picture is already ${file.size} bytes`);
        return new File([file, new Uint8Array(spec.size - file.size)], file.name, { type: file.type });
      }
      return file;
    }
    window.__files = await Promise.all(list.map(make));
  }, specs);
}

function dataTransferScript(kind) {
  return (k) => {
    const transfer = new DataTransfer();
    for (const file of window.__files) transfer.items.add(file);
    if (k === 'paste') {
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    } else {
      const dialog = document.querySelector('.bug-dialog');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        dialog.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }
    }
  };
}

async function drop(page, specs) {
  await makeFiles(page, specs);
  await page.evaluate(dataTransferScript('drop'), 'drop');
}

async function paste(page, specs) {
  await makeFiles(page, specs);
  await page.evaluate(dataTransferScript('paste'), 'paste');
}

const shots = (page) => page.locator('.bug-dialog .shot:not(.add)');

async function shotCount(page, count, what) {
  await waitFor(async () => (await shots(page).count()) === count, what);
  // No later batch changes it.
  await page.waitForTimeout(300);
  assert.equal(await shots(page).count(), count, what);
}

// Width and height of a JPEG from its frame header.
function jpegSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'a JPEG');
  let at = 2;
  while (at < bytes.length) {
    const marker = bytes.readUInt16BE(at);
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xffc0 && marker <= 0xffc3) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + length;
  }
  throw new Error('no frame header');
}

async function sendAndGetImages(page, mock) {
  await page.locator('.bug-dialog textarea').fill('Look at this');
  await page.locator('.bug-dialog button', { hasText: 'Send' }).click();
  const [call] = await mock.waitForCall('report_bug');
  return call.args.images;
}

export default [
  {
    name: 'five dropped images keep the first three; the add tile goes; a remove key removes one',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB },
    async run({ page }) {
      await openDialog(page);
      const dialog = page.locator('.bug-dialog');
      await page.evaluate(() => {
        const dialogElement = document.querySelector('.bug-dialog');
        const transfer = new DataTransfer();
        transfer.items.add(new File(['x'], 'x.png', { type: 'image/png' }));
        dialogElement.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      });
      await waitFor(async () => (await dialog.getAttribute('class')).includes('drag'), 'the drag class');
      await page.evaluate(() => {
        const dialogElement = document.querySelector('.bug-dialog');
        const transfer = new DataTransfer();
        transfer.items.add(new File(['x'], 'x.png', { type: 'image/png' }));
        dialogElement.dispatchEvent(new DragEvent('dragleave', { dataTransfer: transfer, bubbles: true }));
      });
      await waitFor(async () => !(await dialog.getAttribute('class')).includes('drag'), 'the drag class removed');

      await drop(page, [1, 2, 3, 4, 5].map((n) => ({ name: `shot-${n}.png`, png: [40, 30] })));
      await shotCount(page, 3, 'three images');
      assert.deepEqual(await page.locator('.bug-dialog .shot img').evaluateAll((l) => l.map((i) => i.alt)), [
        'shot-1.png',
        'shot-2.png',
        'shot-3.png',
      ]);
      assert.equal(await page.locator('.bug-dialog .shot.add').count(), 0, 'no add tile with three');
      assert.ok(!(await dialog.getAttribute('class')).includes('drag'), 'the drop removes the drag class');
      await page.locator('.bug-dialog .shot').nth(1).locator('button[title="Remove"]').click();
      await shotCount(page, 2, 'two left');
      assert.deepEqual(await page.locator('.bug-dialog .shot img').evaluateAll((l) => l.map((i) => i.alt)), [
        'shot-1.png',
        'shot-3.png',
      ]);
      assert.equal(await page.locator('.bug-dialog .shot.add').count(), 1);
    },
  },
  {
    name: 'a drag listing addresses alone puts a file input over the dialog; a link or text does not',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB },
    async run({ page }) {
      await openDialog(page);
      const dialog = page.locator('.bug-dialog');
      const catcher = page.locator('.bug-drop-catcher');
      const enter = (data) =>
        page.evaluate((entries) => {
          const transfer = new DataTransfer();
          for (const [type, value] of entries) transfer.setData(type, value);
          document.querySelector('.bug-dialog').dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        }, data);
      for (const data of [[['text/uri-list', 'https://example.com/'], ['text/plain', 'https://example.com/']], [['text/plain', 'words']]]) {
        await enter(data);
        await page.waitForTimeout(200);
        assert.equal(await catcher.isVisible(), false, `no file input for ${data.map(([type]) => type).join(', ')}`);
        assert.equal((await dialog.getAttribute('class')).includes('drag'), false, 'no mark');
      }

      // A file manager's drag as WebKitGTK shows it: the input covers the dialog, leaving hides it.
      await enter([['text/uri-list', 'file:///tmp/shot.png'], ['text/html', '<a href="file:///tmp/shot.png">shot</a>']]);
      await catcher.waitFor();
      assert.deepEqual(await catcher.boundingBox(), await dialog.boundingBox(), 'over the dialog');
      assert.ok((await dialog.getAttribute('class')).includes('drag'), 'marked');
      await catcher.dispatchEvent('dragleave');
      await catcher.waitFor({ state: 'hidden' });
      assert.equal((await dialog.getAttribute('class')).includes('drag'), false, 'the mark goes with it');

      // Files dropped on it are taken like chosen ones, and it goes.
      await enter([['text/uri-list', 'file:///tmp/shot.png']]);
      await catcher.waitFor();
      const png = await page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 8;
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        return [...new Uint8Array(await blob.arrayBuffer())];
      });
      await catcher.setInputFiles([
        { name: 'shot.png', mimeType: 'image/png', buffer: Buffer.from(png) },
        { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('notes') },
      ]);
      await shotCount(page, 1, 'the dropped image');
      assert.equal(await page.locator('.bug-dialog .shot img').getAttribute('alt'), 'shot.png');
      await catcher.waitFor({ state: 'hidden' });
      // The dialog is usable again under where it lay.
      await page.locator('.bug-dialog textarea').fill('typed');
    },
  },
  {
    name: 'a paste of two with two held adds one; text pastes and non-image files are left alone',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB },
    async run({ page }) {
      await openDialog(page);
      await drop(page, [{ name: 'a.png', png: [20, 20] }, { name: 'notes.txt', type: 'text/plain', bytes: 10 }, { name: 'b.png', png: [20, 20] }]);
      await shotCount(page, 2, 'two images from the drop');
      // A clipboard without an image file: the usual paste goes on.
      await makeFiles(page, [{ name: 'notes.txt', type: 'text/plain', bytes: 10 }]);
      const prevented = await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(window.__files[0]);
        const event = new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
        document.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(prevented, false, 'a paste without an image is not taken over');
      await paste(page, [{ png: [20, 20] }, { name: 'c.png', png: [20, 20] }]);
      await shotCount(page, 3, 'one more from the paste');
      assert.equal(await page.locator('.bug-dialog .shot img').nth(2).getAttribute('alt'), 'screenshot.png');
    },
  },
  {
    name: 'the size threshold: 1,258,291 bytes go as they are; 1,258,292 become a JPEG, never enlarged',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB, report_bug: { value: 'R-1' } },
    async run({ page, mock }) {
      await openDialog(page);
      await drop(page, [
        { name: 'edge.png', png: [1000, 500], size: 1_258_291 },
        { name: 'over.png', png: [1000, 500], size: 1_258_292 },
      ]);
      await shotCount(page, 2, 'both added');
      const images = await sendAndGetImages(page, mock);
      assert.deepEqual(images.map((i) => [i.name, i.mime]), [['edge.png', 'image/png'], ['over.png', 'image/jpeg']]);
      assert.equal(Buffer.from(images[0].data, 'base64').length, 1_258_291, 'sent unchanged');
      assert.deepEqual(jpegSize(images[1].data), [1000, 500]);
      assert.deepEqual(Object.keys(images[0]).sort(), ['data', 'mime', 'name'], 'only name, mime and data go out');
    },
  },
  {
    name: 'a large PNG is sent as a JPEG whose longer side is 1800; a pasted large image is "screenshot.jpg"',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB, report_bug: { value: '' } },
    async run({ page, mock }) {
      await openDialog(page);
      await drop(page, [{ name: 'photo.png', png: [4000, 3000], noise: true }]);
      await shotCount(page, 1, 'the photo');
      await paste(page, [{ png: [1500, 2400], size: 1_300_000 }]);
      await shotCount(page, 2, 'the pasted image');
      const images = await sendAndGetImages(page, mock);
      assert.deepEqual(images.map((i) => [i.name, i.mime]), [['photo.png', 'image/jpeg'], ['screenshot.jpg', 'image/jpeg']]);
      assert.deepEqual(jpegSize(images[0].data), [1800, 1350]);
      assert.deepEqual(jpegSize(images[1].data), [1125, 1800]);
    },
  },
  {
    name: 'a batch with an undecodable large file adds nothing',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB },
    async run({ page }) {
      await openDialog(page);
      await drop(page, [{ name: 'good.png', png: [30, 30] }, { name: 'broken.png', bytes: 1_300_000 }]);
      await page.waitForTimeout(500);
      await shotCount(page, 0, 'nothing from the failed batch');
      await drop(page, [{ name: 'good.png', png: [30, 30] }]);
      await shotCount(page, 1, 'a later batch still works');
    },
  },
  {
    name: 'while sending: controls disabled, Escape and the backdrop do nothing, a paste still adds; errors keep the form',
    storage: EN,
    answers: {
      ...ACCOUNT,
      ...HUB,
      report_bug: [{ hold: true }, { error: 'server' }, { value: 'R-2042' }],
    },
    async run({ page, mock }) {
      await page.locator('.avatar-btn').click();
      await page.locator('.settings button', { hasText: 'Report a bug' }).click();
      const dialog = page.locator('.bug-dialog');
      await dialog.waitFor();
      assert.ok(await page.locator('.bug-dialog textarea').evaluate((t) => t === document.activeElement), 'the message has the focus');
      const send = page.locator('.bug-dialog button', { hasText: 'Send' });
      await page.locator('.bug-dialog textarea').fill('   \n  ');
      assert.ok(await send.isDisabled(), 'a message of spaces cannot be sent');
      await page.locator('.bug-dialog textarea').fill('  The meter freezes  ');
      await page.locator('.bug-dialog select').selectOption('kvo-chord');
      await drop(page, [{ name: 'one.png', png: [20, 20] }]);
      await shotCount(page, 1, 'one image');
      await send.click();

      const [call] = await mock.waitForCall('report_bug');
      assert.deepEqual(
        { ...call.args, images: call.args.images.map((i) => i.name) },
        {
          product: 'KVO Chord',
          version: '2.1.0',
          message: 'The meter freezes',
          extra: 'Installed: KVO Hub 1.2.9, KVO Chord 2.1.0',
          images: ['one.png'],
        },
      );
      for (const control of ['select', 'textarea', 'input[type=checkbox]', 'button[title="Close"]', 'button[title="Remove"]', '.shot.add']) {
        assert.ok(await page.locator(`.bug-dialog ${control}`).isDisabled(), `${control} is disabled while sending`);
      }
      assert.ok(await page.locator('.bug-dialog button', { hasText: 'Cancel' }).isDisabled());
      assert.ok(await send.isDisabled());
      assert.equal(await send.locator('svg.spin').count(), 1, 'a spinner in the send key');
      await page.keyboard.press('Escape');
      await page.mouse.click(8, 8);
      await page.waitForTimeout(200);
      assert.equal(await dialog.count(), 1, 'still open');
      await paste(page, [{ name: 'two.png', png: [20, 20] }]);
      await shotCount(page, 2, 'a paste adds while sending');

      await mock.release('report_bug', { error: 'network' });
      await page.locator('.bug-error').waitFor();
      assert.equal(await page.locator('.bug-error').textContent(), "Couldn't send: check your connection and try again.");
      assert.equal(await page.locator('.bug-dialog textarea').inputValue(), '  The meter freezes  ');
      await send.click();
      await waitFor(
        async () => (await page.locator('.bug-error').textContent()) === "Couldn't send, please try again in a few minutes.",
        'the other error sentence',
      );
      await page.locator('.bug-dialog input[type=checkbox]').uncheck();
      await send.click();
      await dialog.waitFor({ state: 'detached' });
      const calls = await mock.calls('report_bug');
      assert.equal(calls.length, 3);
      assert.equal(calls[2].args.extra, '', 'unticked: no versions');
      assert.deepEqual(calls[2].args.images.map((i) => i.name), ['one.png', 'two.png']);
      assert.equal((await page.locator('.toast').textContent()).trim(), 'Report sent (R-2042). Thank you!');
      assert.equal(await page.locator('.toast.bad').count(), 0);
    },
  },
  {
    name: 'the reference in parentheses only when not empty; Escape, the backdrop, the close key and Cancel close',
    storage: { 'kvo-hub-lang': 'vi' },
    answers: { ...ACCOUNT, ...HUB, report_bug: { value: '' } },
    async run({ page }) {
      await openDialog(page);
      await page.keyboard.press('Escape');
      await page.locator('.bug-dialog').waitFor({ state: 'detached' });
      await page.locator('.settings button', { hasText: 'Báo lỗi' }).click();
      await page.locator('.bug-dialog').click({ position: { x: 30, y: 100 } });
      assert.equal(await page.locator('.bug-dialog').count(), 1, 'a click inside does not close');
      await page.mouse.click(8, 8);
      await page.locator('.bug-dialog').waitFor({ state: 'detached' });
      await page.locator('.settings button', { hasText: 'Báo lỗi' }).click();
      await page.locator('.bug-dialog button[title="Đóng"]').click();
      await page.locator('.bug-dialog').waitFor({ state: 'detached' });
      await page.locator('.settings button', { hasText: 'Báo lỗi' }).click();
      await page.locator('.bug-dialog textarea').fill('typed');
      await page.locator('.bug-dialog button', { hasText: 'Thôi' }).click();
      await page.locator('.bug-dialog').waitFor({ state: 'detached' });
      await page.locator('.settings button', { hasText: 'Báo lỗi' }).click();
      assert.equal(await page.locator('.bug-dialog textarea').inputValue(), '', 'closing discarded the message');
      assert.deepEqual(await page.locator('.bug-dialog select option').allTextContents(), ['KVO Hub 1.2.9', 'KVO Chord 2.1.0']);
      assert.equal((await page.locator('.bug-dialog .bug-reply').textContent()), 'Tụi mình trả lời qua lan.anh@example.com');
      await page.locator('.bug-dialog textarea').fill('Lỗi');
      await page.locator('.bug-dialog button', { hasText: 'Gửi' }).click();
      await page.locator('.bug-dialog').waitFor({ state: 'detached' });
      assert.equal((await page.locator('.toast').textContent()).trim(), 'Đã gửi báo lỗi. Cảm ơn bạn!');
    },
  },
  {
    name: 'text dragged into the message is not taken; an Escape ending a composition keeps the dialog; a long address wraps',
    storage: EN,
    answers: {
      account_load: { value: { email: 'nguyen.thi.lan.anh.from.the.studio@a-rather-long-studio-domain.example.com', name: '' } },
      ...HUB,
    },
    async run({ page }) {
      await openDialog(page);
      const prevented = await page.evaluate(() => {
        const textarea = document.querySelector('.bug-dialog textarea');
        const transfer = new DataTransfer();
        transfer.setData('text/plain', 'dragged words');
        return ['dragenter', 'dragover', 'drop'].map(
          (type) => !textarea.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true })),
        );
      });
      assert.deepEqual(prevented, [false, false, false], 'a text drag is left to the message field');
      assert.equal(await page.locator('.bug-dialog.drag').count(), 0);
      assert.equal(await shots(page).count(), 0);

      await page.evaluate(() =>
        document.querySelector('.bug-dialog textarea').dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Escape', isComposing: true, bubbles: true, cancelable: true }),
        ),
      );
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.bug-dialog').count(), 1, 'still open after a composition ends');

      const reply = page.locator('.bug-dialog .bug-reply');
      assert.equal(
        await reply.textContent(),
        "We'll reply to nguyen.thi.lan.anh.from.the.studio@a-rather-long-studio-domain.example.com",
      );
      const fits = await reply.evaluate((el) => {
        const dialog = el.closest('.bug-dialog').getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return el.scrollWidth <= el.clientWidth && box.left >= dialog.left && box.right <= dialog.right;
      });
      assert.ok(fits, 'the whole address shows inside the dialog');
      await page.keyboard.press('Escape');
      await page.locator('.bug-dialog').waitFor({ state: 'detached' });
    },
  },
  {
    name: 'progress events of a running install leave the focus where the user put it',
    storage: EN,
    answers: { ...ACCOUNT, ...HUB },
    async run({ page, mock }) {
      await openDialog(page);
      await page.locator('.bug-dialog select').focus();
      for (const progress of [0.2, 0.4]) {
        await mock.emit('hub-progress', { id: 'kvo-verb', phase: 'download', progress, error: '' });
        await page.waitForTimeout(100);
      }
      assert.ok(
        await page.locator('.bug-dialog select').evaluate((select) => select === document.activeElement),
        'the list keeps the focus',
      );
    },
  },
];
