import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showToastWith } from './toast.js';

// A state holder that behaves like a React state setter.
function holder() {
  const box = { value: null };
  box.set = (next) => {
    box.value = typeof next === 'function' ? next(box.value) : next;
  };
  return box;
}

describe('showToast', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('clears a message after 5000 ms', () => {
    const toast = holder();
    showToastWith(toast.set, 'Đã huỷ.', true);
    expect(toast.value).toEqual({ text: 'Đã huỷ.', bad: true });
    vi.advanceTimersByTime(4999);
    expect(toast.value).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(toast.value).toBeNull();
  });

  it('an older timer never clears a newer message with another text', () => {
    const toast = holder();
    showToastWith(toast.set, 'first');
    vi.advanceTimersByTime(3000);
    showToastWith(toast.set, 'second');
    expect(toast.value).toEqual({ text: 'second', bad: false });
    vi.advanceTimersByTime(2000); // the first timer fires
    expect(toast.value?.text).toBe('second');
    vi.advanceTimersByTime(2999);
    expect(toast.value?.text).toBe('second');
    vi.advanceTimersByTime(1);
    expect(toast.value).toBeNull();
  });

  it('the same text shown again is cleared by the older timer', () => {
    const toast = holder();
    showToastWith(toast.set, 'same');
    vi.advanceTimersByTime(3000);
    showToastWith(toast.set, 'same', true);
    vi.advanceTimersByTime(2000);
    expect(toast.value).toBeNull();
  });

  it('a strip cleared by a click stays cleared', () => {
    const toast = holder();
    showToastWith(toast.set, 'x');
    toast.set(null);
    vi.advanceTimersByTime(5000);
    expect(toast.value).toBeNull();
  });
});
