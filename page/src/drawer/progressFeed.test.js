import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createProductActions } from './actions.js';
import { createProgressFeed } from './progressFeed.js';
import { awaitsRescan } from '../rack/rules.js';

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
    const one = feed.claim(['a', 'b']);
    const two = feed.claim(['a']);
    feed.receive(event('a', 'done', 1));
    feed.receive(event('b', 'error', 0, 'network'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(phases(state.progressMap)).toEqual({ a: 'done', b: 'error' });
    expect(state.rescans).toBe(0);
    one.release();
    one.release();
    feed.receive(event('a', 'done', 1));
    await vi.advanceTimersByTimeAsync(5000);
    expect(phases(state.progressMap)).toEqual({ a: 'done', b: 'error' });
    two.release();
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

describe('events for the ids of a request of the page', () => {
  beforeEach(() => vi.useFakeTimers());
  const started = { id: 'a', phase: 'download', progress: 0, error: '' };
  const marked = (entry) => ({ ...entry, rescanning: true });
  const answered = marked(event('a', 'done', 1));

  // where the request stands, the event, the entry just after it, rescans, the entry 5 s later
  it.each([
    ['running', event('a', 'download', 0.5), event('a', 'download', 0.5), 0, event('a', 'download', 0.5)],
    ['running', event('a', 'install', -1), event('a', 'install', -1), 0, event('a', 'install', -1)],
    ['running', event('a', 'done', 1), marked(event('a', 'done', 1)), 0, marked(event('a', 'done', 1))],
    ['running', event('a', 'error', 0, 'network'), event('a', 'error', 0, 'network'), 0, event('a', 'error', 0, 'network')],
    ['answered', event('a', 'done', 1), answered, 0, answered],
    ['answered', event('a', 'install', -1), answered, 0, answered],
    ['answered', event('a', 'error', 0, 'disk'), answered, 0, answered],
    ['released', event('a', 'done', 1), event('a', 'done', 1), 1, undefined],
  ])('%s: %j', async (stage, payload, after, rescans, later) => {
    const { state, feed, setProgressMap } = setup();
    setProgressMap(() => ({ a: started }));
    const held = feed.claim(['a']);
    if (stage !== 'running') {
      held.answered();
      setProgressMap(() => ({ a: answered }));
    }
    if (stage === 'released') held.release();
    feed.receive(payload);
    expect(state.progressMap.a).toEqual(after);
    await vi.advanceTimersByTimeAsync(5000);
    expect(state.progressMap.a).toEqual(later);
    expect(state.rescans).toBe(rescans);
  });

  it('answered() and release() work once each; a request that never answered is released too', () => {
    const { state, feed } = setup();
    const one = feed.claim(['a']);
    const two = feed.claim(['a']);
    one.answered();
    one.answered();
    feed.receive(event('a', 'done', 1));
    expect(state.progressMap.a).toEqual(marked(event('a', 'done', 1)));
    two.release();
    two.answered();
    feed.receive(event('a', 'install', -1));
    expect(state.progressMap.a.phase).toBe('done');
    one.release();
    feed.receive(event('a', 'install', -1));
    expect(state.progressMap.a.phase).toBe('install');
  });
});

// An install of the page's own through the feed, in every order of its "done" events, its answer and
// the rescan's answer: until the rescanned state is in, each product shows a running or done face,
// never its face from the state before the install.
describe('the order of the done events, the answer and the rescan', () => {
  beforeEach(() => vi.useFakeTimers());

  const oldState = { source: 'online', products: [] };
  const newState = { source: 'online', products: [] };

  function world(ids) {
    const w = { progressMap: {}, hubState: oldState, frames: [], calls: [], held: {} };
    const draw = () => w.frames.push({ fresh: w.hubState === newState, map: w.progressMap });
    const setProgressMap = (fn) => {
      w.progressMap = fn(w.progressMap);
      draw();
    };
    const hold = (cmd) => new Promise((resolve) => (w.held[cmd] = resolve));
    const invoke = (cmd) => {
      w.calls.push(cmd);
      return hold(cmd);
    };
    const rescan = () => invoke('hub_rescan').then((s) => {
      w.hubState = s;
      draw();
    });
    w.feed = createProgressFeed({ setProgressMap, rescan });
    w.actions = createProductActions({
      invoke,
      getState: () => ({ language: 'en', hubState: w.hubState }),
      setProgressMap,
      setHubState: (s) => {
        w.hubState = s;
        draw();
      },
      showToast: () => {},
      hubErrorText: (text) => text,
      setUninstallCandidate: () => {},
      claim: w.feed.claim,
    });
    w.running = w.actions.installProducts(ids);
    return w;
  }

  const STEPS = {
    install: (w, ids) => ids.forEach((id) => w.feed.receive(event(id, 'install', -1))),
    done: (w, ids) => ids.forEach((id) => w.feed.receive(event(id, 'done', 1))),
    answer: (w) => w.held.hub_install([]),
    rescan: (w) => w.held.hub_rescan(newState),
    wait: () => {},
  };
  const faceBefore = (entry) => !(entry?.phase === 'download' || entry?.phase === 'install' || awaitsRescan(entry));

  it.each([
    ['a single update', ['a']],
    ['update all', ['a', 'b']],
  ].flatMap(([request, ids]) => [
    [request, 'the done events first, the answer held', ids, ['install', 'done', 'answer', 'rescan'], 0],
    [request, 'the answer first, then the done events', ids, ['install', 'answer', 'done', 'rescan'], 0],
    [request, 'the rescan answering after the done meter ran out', ids, ['install', 'done', 'answer', 'wait', 'rescan'], 0],
    [request, 'the done events after the rescan', ids, ['install', 'answer', 'rescan', 'done'], 1],
  ]))('%s, %s', async (_request, _order, ids, steps, moreRescans) => {
    const w = world(ids);
    for (const step of steps) {
      STEPS[step](w, ids);
      await vi.advanceTimersByTimeAsync(step === 'wait' ? 3000 : 10);
    }
    await vi.advanceTimersByTimeAsync(5000);
    const stale = w.frames.filter((f) => !f.fresh && ids.some((id) => faceBefore(f.map[id])));
    expect(stale).toEqual([]);
    await w.running;
    expect(w.progressMap).toEqual({});
    expect(w.hubState).toBe(newState);
    expect(w.calls).toEqual(['hub_install', 'hub_rescan', ...Array(moreRescans).fill('hub_rescan')]);
  });
});
