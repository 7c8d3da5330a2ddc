import { describe, expect, it } from 'vitest';
import { createAnswerOrder } from './answerOrder.js';

// Steps: "start x" starts request x, "answer x" brings its answer in; a request that fails has no
// answer step. The result is the answers applied, in order.
const CASES = [
  ['one request', ['start a', 'answer a'], ['a']],
  ['two answered in the order they started', ['start a', 'start b', 'answer a', 'answer b'], ['a', 'b']],
  ['the older answer after the newer one is dropped', ['start a', 'start b', 'answer b', 'answer a'], ['b']],
  ['one after the other', ['start a', 'answer a', 'start b', 'answer b'], ['a', 'b']],
  [
    'the newest first drops both older ones',
    ['start a', 'start b', 'start c', 'answer c', 'answer a', 'answer b'],
    ['c'],
  ],
  [
    'an older answer between two newer ones applies only before them',
    ['start a', 'start b', 'answer a', 'start c', 'answer c', 'answer b'],
    ['a', 'c'],
  ],
  ['a newer request that failed holds nothing back', ['start a', 'start b', 'answer a'], ['a']],
  ['an older request that failed holds nothing back', ['start a', 'start b', 'answer b'], ['b']],
  [
    'a request started after an applied one answers in its turn',
    ['start a', 'start b', 'answer b', 'start c', 'answer a', 'answer c'],
    ['b', 'c'],
  ],
];

describe('createAnswerOrder', () => {
  it.each(CASES)('%s', (_, steps, expected) => {
    const order = createAnswerOrder();
    const checks = {};
    const applied = [];
    for (const step of steps) {
      const [what, name] = step.split(' ');
      if (what === 'start') checks[name] = order.begin();
      else if (checks[name]()) applied.push(name);
    }
    expect(applied).toEqual(expected);
  });

  // Steps as above; asked of request a once they have run.
  it.each([
    ['nothing started after it', ['start a'], false],
    ['a request started after it, not answered', ['start a', 'start b'], true],
    ['a request started after it and applied', ['start a', 'start b', 'answer b'], true],
    ['its own answer applied, a later one started', ['start a', 'answer a', 'start b'], true],
    ['only requests started before it', ['start b', 'start a', 'answer b', 'answer a'], false],
  ])('overtaken: %s', (_, steps, expected) => {
    const order = createAnswerOrder();
    const checks = {};
    for (const step of steps) {
      const [what, name] = step.split(' ');
      if (what === 'start') checks[name] = order.begin();
      else checks[name]();
    }
    expect(checks.a.overtaken()).toBe(expected);
  });

  it('each order keeps its own count', () => {
    const first = createAnswerOrder();
    const second = createAnswerOrder();
    const a = first.begin();
    const b = first.begin();
    const c = second.begin();
    expect(b()).toBe(true);
    expect(c()).toBe(true);
    expect(a()).toBe(false);
  });
});
