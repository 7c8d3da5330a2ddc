import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createProductActions } from './actions.js';
import { createProgressFeed } from './progressFeed.js';

const event = (id, phase, progress = 0, error = '') => ({ id, phase, progress, error });
const phases = (map) => Object.fromEntries(Object.entries(map).map(([key, e]) => [key, e.phase]));

// A feed over a plain map; rescans are held until `finishRescan` answers the oldest.
function setup() {
  const state = { progressMap: {}, rescans: 0, pending: [] };
  const setProgressMap = (fn) => {
    state.progressMap = fn(state.progressMap);
  };
  const rescan = () => {
    state.rescans += 1;
    return new Promise((resolve) => state.pending.push(resolve));
  };
  const feed = createProgressFeed({ setProgressMap, rescan });
  const finishRescan = async () => {
    state.pending.shift()?.();
    await vi.advanceTimersByTimeAsync(0);
  };
  return { state, feed, setProgressMap, finishRescan };
}

describe('progress events of an install the page did not ask for', () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    ['done', 1, ''],
    ['error', 0, 'network'],
  ])('a "%s" entry goes after 1200 ms and a rescan follows', async (phase, progress, error) => {
    const { state, feed } = setup();
    feed.receive(event('a', 'download', 0.5));
    feed.receive(event('a', 'install', -1));
    await vi.advanceTimersByTimeAsync(5000);
    expect(phases(state.progressMap)).toEqual({ a: 'install' });
    expect(state.rescans).toBe(0);

    feed.receive(event('a', phase, progress, error));
    await vi.advanceTimersByTimeAsync(1199);
    expect(phases(state.progressMap)).toEqual({ a: phase });
    expect(state.rescans).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(state.progressMap).toEqual({});
  });

  it('an entry that a newer event replaced stays', async () => {
    const { state, feed } = setup();
    feed.receive(event('a', 'error', 0, 'network'));
    await vi.advanceTimersByTimeAsync(600);
    feed.receive(event('a', 'download', 0));
    await vi.advanceTimersByTimeAsync(5000);
    expect(phases(state.progressMap)).toEqual({ a: 'download' });
  });

  it('ends that arrive while a rescan runs get one more rescan after it', async () => {
    const { state, feed, finishRescan } = setup();
    feed.receive(event('a', 'done', 1));
    feed.receive(event('b', 'done', 1));
    feed.receive(event('c', 'error', 0, 'disk'));
    await vi.advanceTimersByTimeAsync(0);
    expect(state.rescans).toBe(1);
    await finishRescan();
    expect(state.rescans).toBe(2);
    await finishRescan();
    expect(state.rescans).toBe(2);
    feed.receive(event('d', 'done', 1));
    await vi.advanceTimersByTimeAsync(0);
    expect(state.rescans).toBe(3);
  });

  it('ignores a payload without a text id', async () => {
    const { state, feed } = setup();
    feed.receive(null);
    feed.receive({ id: 3, phase: 'done' });
    await vi.advanceTimersByTimeAsync(0);
    expect(state.progressMap).toEqual({});
    expect(state.rescans).toBe(0);
  });

  it('ids of a running request of the page are left to its answer; claims count per request', async () => {
    const { state, feed } = setup();
    const releaseOne = feed.claim(['a', 'b']);
    const releaseTwo = feed.claim(['a']);
    feed.receive(event('a', 'done', 1));
    feed.receive(event('b', 'error', 0, 'network'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(phases(state.progressMap)).toEqual({ a: 'done', b: 'error' });
    expect(state.rescans).toBe(0);
    releaseOne();
    releaseOne();
    feed.receive(event('a', 'done', 1));
    await vi.advanceTimersByTimeAsync(5000);
    expect(phases(state.progressMap)).toEqual({ a: 'done', b: 'error' });
    releaseTwo();
    feed.receive(event('b', 'done', 1));
    await vi.advanceTimersByTimeAsync(1200);
    expect(phases(state.progressMap)).toEqual({ a: 'done' });
    expect(state.rescans).toBe(1);
  });

  it('the events of an install request of the page: cleared 1200 ms after its answer, one rescan', async () => {
    const { state, feed, setProgressMap } = setup();
    let answer;
    const calls = [];
    const invoke = (cmd, args) => {
      calls.push(cmd);
      if (cmd === 'hub_install') return new Promise((resolve) => (answer = resolve));
      return Promise.resolve({ source: 'online', products: [] });
    };
    const actions = createProductActions({
      invoke,
      getState: () => ({ language: 'en', hubState: { source: 'online', products: [] } }),
      setProgressMap,
      setHubState: () => {},
      showToast: () => {},
      hubErrorText: (text) => text,
      setUninstallCandidate: () => {},
      claim: feed.claim,
    });
    const running = actions.installProducts(['a']);
    feed.receive(event('a', 'install', -1));
    feed.receive(event('a', 'done', 1));
    await vi.advanceTimersByTimeAsync(1000);
    answer([]);
    await running;
    await vi.advanceTimersByTimeAsync(1199);
    expect(phases(state.progressMap)).toEqual({ a: 'done' });
    await vi.advanceTimersByTimeAsync(1);
    expect(state.progressMap).toEqual({});
    expect(calls).toEqual(['hub_install', 'hub_rescan']);
    expect(state.rescans).toBe(0);
  });
});
