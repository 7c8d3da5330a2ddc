import { describe, expect, it } from 'vitest';
import {
  chosenTarget,
  filesToTake,
  needsScaling,
  reportTargets,
  scaledSize,
  sendError,
  sentText,
  targetLabel,
  versionsExtra,
} from './rules.js';

const hubState = {
  hub_version: '1.2.9',
  source: 'online',
  products: [
    { id: 'kvo-chord', name: 'KVO Chord', installed: { version: '2.1.0' } },
    { id: 'kvo-verb', name: 'KVO Verb', installed: null },
    { id: 'kvo-tape', name: 'KVO Tape', installed: { version: '' } },
    { id: 'kvo-amp', name: 'KVO Amp', installed: {} },
  ],
};
const HUB = { id: 'hub', name: 'KVO Hub', version: '1.2.9' };
const CHORD = { id: 'kvo-chord', name: 'KVO Chord', version: '2.1.0' };

describe('reportTargets', () => {
  it.each([
    ['no product list yet', null, [{ id: 'hub', name: 'KVO Hub', version: '' }]],
    [
      'the program, then installed products in catalog order',
      hubState,
      [HUB, CHORD, { id: 'kvo-tape', name: 'KVO Tape', version: '' }, { id: 'kvo-amp', name: 'KVO Amp', version: '' }],
    ],
  ])('%s', (_, state, targets) => {
    expect(reportTargets(state)).toEqual(targets);
  });
});

describe('chosenTarget', () => {
  const targets = reportTargets(hubState);
  it.each([
    ['a product', 'kvo-chord', CHORD],
    ['the program', 'hub', HUB],
    ['a product that is gone falls back to the program', 'kvo-verb', HUB],
    ['nothing chosen', null, HUB],
  ])('%s', (_, id, target) => {
    expect(chosenTarget(targets, id)).toEqual(target);
  });
});

describe('targetLabel', () => {
  it.each([
    [CHORD, 'KVO Chord 2.1.0'],
    [{ id: 'hub', name: 'KVO Hub', version: '' }, 'KVO Hub'],
  ])('%o', (target, label) => {
    expect(targetLabel(target)).toBe(label);
  });
});

describe('versionsExtra', () => {
  const all = reportTargets(hubState);
  it.each([
    ['ticked, English', all, true, true, 'Installed: KVO Hub 1.2.9, KVO Chord 2.1.0'],
    ['ticked, Vietnamese', all, true, false, 'Đã cài: KVO Hub 1.2.9, KVO Chord 2.1.0'],
    ['unticked', all, false, true, ''],
    ['no versions at all', [{ id: 'hub', name: 'KVO Hub', version: '' }, { id: 'x', name: 'X', version: '' }], true, true, ''],
    ['the program without a product list', reportTargets(null), true, true, ''],
    ['only a product has a version', [{ id: 'hub', name: 'KVO Hub', version: '' }, CHORD], true, true, 'Installed: KVO Chord 2.1.0'],
  ])('%s', (_, targets, include, en, extra) => {
    expect(versionsExtra(targets, include, en)).toBe(extra);
  });
});

describe('filesToTake', () => {
  const png = (n) => ({ name: `${n}.png`, type: 'image/png' });
  const text = { name: 'notes.txt', type: 'text/plain' };
  const untyped = { name: 'blob', type: '' };
  it.each([
    ['five images on an empty dialog keep the first three', [png(1), png(2), png(3), png(4), png(5)], 0, [png(1), png(2), png(3)]],
    ['two with two held take one', [png(1), png(2)], 2, [png(1)]],
    ['none when full', [png(1)], 3, []],
    ['other files are skipped and take no room', [text, png(1), untyped, png(2), png(3)], 1, [png(1), png(2)]],
  ])('%s', (_, files, held, taken) => {
    expect(filesToTake(files, held)).toEqual(taken);
  });
});

describe('size threshold', () => {
  it.each([
    [1_258_291, false],
    [1_258_292, true],
    [0, false],
    [5_000_000, true],
  ])('%i bytes: scaled %s', (size, scaled) => {
    expect(needsScaling(size)).toBe(scaled);
  });
});

describe('scaledSize', () => {
  it.each([
    [4000, 3000, 1800, 1350],
    [3000, 4000, 1350, 1800],
    [1000, 500, 1000, 500], // never enlarged
    [1800, 1800, 1800, 1800],
    [1801, 1000, 1800, 999], // 999.44 rounds down
    [2000, 1001, 1800, 901], // 900.9 rounds up
    [3600, 1, 1800, 1], // 0.5 rounds up
    [5000, 1, 1800, 1], // 0.36 would round to an empty picture
  ])('%i×%i → %i×%i', (w, h, sw, sh) => {
    expect(scaledSize(w, h)).toEqual({ width: sw, height: sh });
  });
});

describe('messages', () => {
  it.each([
    ['network', "Couldn't send: check your connection and try again.", 'Không gửi được: kiểm tra mạng rồi thử lại.'],
    ['server', "Couldn't send, please try again in a few minutes.", 'Không gửi được, thử lại sau ít phút nhé.'],
    ['not_signed_in', "Couldn't send, please try again in a few minutes.", 'Không gửi được, thử lại sau ít phút nhé.'],
    ['network:timeout', "Couldn't send, please try again in a few minutes.", 'Không gửi được, thử lại sau ít phút nhé.'],
  ])('send error %s', (error, en, vi) => {
    expect(sendError(error)).toEqual([vi, en]);
  });

  it.each([
    ['R-1042', true, 'Report sent (R-1042). Thank you!'],
    ['R-1042', false, 'Đã gửi báo lỗi (R-1042). Cảm ơn bạn!'],
    ['', true, 'Report sent. Thank you!'],
    ['', false, 'Đã gửi báo lỗi. Cảm ơn bạn!'],
  ])('sent toast for "%s" (en %s)', (reference, en, text) => {
    expect(sentText(reference, en)).toBe(text);
  });
});
