import { describe, expect, it } from 'vitest';
import { assignTones, isDarkTone } from './tones.js';

describe('assignTones', () => {
  it.each([
    ['the built-in catalog on All', ['kvo-glimra', 'kvo-tamrik', 'pellow', 'kvo-vossel', 'nadrel'],
      ['silver', 'black', 'slate', 'cream', 'oxblood']],
    ['unknown products alternate', ['a', 'b', 'c'], ['silver', 'cream', 'silver']],
    ['before kvo-glimra takes cream', ['a', 'kvo-glimra'], ['cream', 'silver']],
    ['last after kvo-tamrik takes silver', ['kvo-tamrik', 'a'], ['black', 'silver']],
    ['a fixed tone equal to the previous one gives way', ['kvo-glimra', 'kvo-glimra'], ['silver', 'cream']],
    ['a fixed tone that matches the next is kept', ['pellow', 'pellow', 'x'], ['slate', 'silver', 'cream']],
    ['nothing listed', [], []],
    ['prototype names are not fixed ids', ['constructor', 'toString'], ['silver', 'cream']],
  ])('%s', (_name, ids, tones) => {
    expect(assignTones(ids)).toEqual(tones);
  });

  it('marks the four dark tones', () => {
    expect(['silver', 'cream', 'slate', 'oxblood', 'green', 'black'].map(isDarkTone))
      .toEqual([false, false, true, true, true, true]);
  });
});
