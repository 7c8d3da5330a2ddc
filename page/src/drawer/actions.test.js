import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAnswerOrder } from '../lib/answerOrder.js';
import { createProductActions, featureList, hasManual } from './actions.js';

// A small stand-in of the root state and the bridge: answers by command, a log of calls.
function setup({ answers = {}, language = 'en', hubState, onState, hubOrder } = {}) {
  const state = {
    language,
    hubState: hubState ?? {
      source: 'online',
      products: [
        { id: 'a', name: 'KVO Alpha' },
        { id: 'b', name: 'Beta' },
      ],
    },
    progressMap: {},
    toasts: [],
    candidate: 'x',
    calls: [],
    maps: [],
  };
  const invoke = vi.fn(async (cmd, args) => {
    state.calls.push([cmd, args]);
    const answer = answers[cmd];
    if (answer instanceof Error) throw answer.message;
    if (typeof answer === 'function') return answer(args, state);
    return answer ?? null;
  });
  const actions = createProductActions({
    invoke,
    getState: () => state,
    setProgressMap: (fn) => {
      state.progressMap = fn(state.progressMap);
      state.maps.push(state.progressMap);
    },
    setHubState: (s) => {
      state.hubState = s;
      onState?.(state);
    },
    showToast: (text, bad) => state.toasts.push([text, bad]),
    hubErrorText: (text) => `<${text}>`,
    setUninstallCandidate: (p) => {
      state.candidate = p;
    },
    hubOrder,
  });
  return { state, actions };
}

const fail = (text) => new Error(text);
const phases = (map) => Object.fromEntries(Object.entries(map).map(([id, e]) => [id, e.phase]));

describe('installProducts', () => {
  beforeEach(() => vi.useFakeTimers());

  it('does nothing for an empty list', async () => {
    const { state, actions } = setup();
    await actions.installProducts([]);
    expect(state.calls).toEqual([]);
  });

  it('marks the request downloading, then done, clears after 1200 ms and rescans', async () => {
    const { state, actions } = setup({ answers: { hub_install: [], hub_rescan: { source: 'online', products: [] } } });
    const running = actions.installProducts(['a', 'b']);
    expect(phases(state.progressMap)).toEqual({ a: 'download', b: 'download' });
    await running;
    expect(state.calls.map(([c, a]) => [c, a])).toEqual([
      ['hub_install', { ids: ['a', 'b'] }],
      ['hub_rescan', { source: 'online' }],
    ]);
    expect(state.toasts).toEqual([['Done. Restart your DAW (or rescan plugins) to load the new version.', false]]);
    expect(state.progressMap.a).toEqual({ id: 'a', phase: 'done', progress: 1, error: '' });
    vi.advanceTimersByTime(1199);
    expect(Object.keys(state.progressMap)).toEqual(['a', 'b']);
    vi.advanceTimersByTime(1);
    expect(state.progressMap).toEqual({});
  });

  it.each([
    ['a fault and a success', [['a', 'no_build']], [['KVO Alpha: <no_build>', true]], { b: 'done' }],
    ['a cancel and a success', [['a', 'cancelled']], [['Cancelled.', false]], { b: 'done' }],
    ['a cancel and a fault', [['a', 'cancelled'], ['b', 'app_running']], [['Beta: <app_running>', true]], {}],
    ['faults in answer order, unknown ids by id', [['b', 'disk'], ['zz', 'network']], [['Beta: <disk> · zz: <network>', true]], { a: 'done' }],
  ])('%s', async (_name, failed, toasts, left) => {
    const { state, actions } = setup({ answers: { hub_install: failed } });
    await actions.installProducts(['a', 'b']);
    expect(state.toasts).toEqual(toasts);
    expect(phases(state.progressMap)).toEqual(left);
    expect(state.calls.at(-1)[0]).toBe('hub_rescan');
  });

  it('names a product with an overlong name by its first 80 characters', async () => {
    const name = 'N'.repeat(2000);
    const hubState = { source: 'online', products: [{ id: 'a', name }] };
    const { state, actions } = setup({ hubState, answers: { hub_install: [['a', 'network']], hub_uninstall: null } });
    await actions.installProducts(['a']);
    await actions.uninstallProduct({ id: 'a', name });
    expect(state.toasts).toEqual([
      [`${'N'.repeat(80)}…: <network>`, true],
      [`${'N'.repeat(80)}… was removed.`, false],
    ]);
  });

  it('a refused request removes every entry, shows the sentence and still rescans', async () => {
    const { state, actions } = setup({ answers: { hub_install: fail('busy') } });
    await actions.installProducts(['a']);
    expect(state.toasts).toEqual([['<busy>', true]]);
    expect(state.progressMap).toEqual({});
    expect(state.calls.map(([c]) => c)).toEqual(['hub_install', 'hub_rescan']);
    vi.advanceTimersByTime(5000);
    expect(state.progressMap).toEqual({});
  });

  it('the clearing spares an entry that a newer request wrote', async () => {
    const { state, actions } = setup({ answers: { hub_install: [] } });
    await actions.installProducts(['a']);
    state.progressMap = { ...state.progressMap, a: { id: 'a', phase: 'download', progress: 0.3, error: '' } };
    vi.advanceTimersByTime(1200);
    expect(state.progressMap.a.phase).toBe('download');
  });

  it('rescans "bundled" without a state and keeps the old state when the rescan fails', async () => {
    const { state, actions } = setup({ answers: { hub_install: [], hub_rescan: fail('x') } });
    state.hubState = null;
    await actions.installProducts(['a']);
    expect(state.calls.at(-1)).toEqual(['hub_rescan', { source: 'bundled' }]);
    expect(state.hubState).toBe(null);
    expect(state.toasts).toHaveLength(1);
  });
});

// A rescan answered by the test: `answer(state)` or `fail()`.
function heldRescan() {
  const held = {};
  const answer = () =>
    new Promise((resolve, reject) => {
      held.answer = resolve;
      held.fail = () => reject('network');
    });
  return { held, answer };
}

// What a unit reads while the install's answer is in and the rescan runs: the marked done entry.
const marked = (id) => ({ id, phase: 'done', progress: 1, error: '', rescanning: true });
const plain = (id) => ({ id, phase: 'done', progress: 1, error: '' });

describe('the done entries and the rescan', () => {
  beforeEach(() => vi.useFakeTimers());
  const fresh = { source: 'online', products: [{ id: 'a', name: 'KVO Alpha', status: 'installed' }] };

  it.each([
    // name, ms before the rescan answers, its outcome, entry just after, entry at 1200 ms
    ['rescan answered at 300 ms', 300, 'answer', plain('a'), undefined],
    ['rescan answered at 3000 ms', 3000, 'answer', undefined, marked('a')],
    ['rescan failed at 300 ms', 300, 'fail', marked('a'), undefined],
    ['rescan failed at 3000 ms', 3000, 'fail', undefined, marked('a')],
  ])('%s', async (_name, after, outcome, justAfter, at1200) => {
    const { held, answer } = heldRescan();
    const { state, actions } = setup({ answers: { hub_install: [], hub_rescan: answer } });
    const running = actions.installProducts(['a']);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.progressMap.a).toEqual(marked('a'));
    const drawnWithOldState = () => state.hubState.products[0].status === undefined;
    if (after < 1200) {
      await vi.advanceTimersByTimeAsync(after);
      if (outcome === 'answer') held.answer(fresh);
      else held.fail();
      await running;
      expect(state.progressMap.a).toEqual(justAfter);
      await vi.advanceTimersByTimeAsync(1200 - after);
      expect(state.progressMap.a).toEqual(at1200);
    } else {
      await vi.advanceTimersByTimeAsync(1200);
      // The time is up but the state is still the old one: the entry stays marked.
      expect(drawnWithOldState()).toBe(true);
      expect(state.progressMap.a).toEqual(at1200);
      await vi.advanceTimersByTimeAsync(after - 1200);
      expect(state.progressMap.a).toEqual(marked('a'));
      const mapsBefore = state.maps.length;
      if (outcome === 'answer') held.answer(fresh);
      else held.fail();
      await running;
      expect(state.progressMap.a).toEqual(justAfter);
      expect(state.maps.length).toBe(mapsBefore + 1);
    }
    expect(state.hubState).toBe(outcome === 'answer' ? fresh : state.hubState);
  });

  it('the entry goes before the turn that replaced the state ends', async () => {
    const { held, answer } = heldRescan();
    const seen = [];
    const onState = (state) => queueMicrotask(() => seen.push(state.progressMap.a ?? 'gone'));
    const { actions } = setup({ onState, answers: { hub_install: [], hub_rescan: answer } });
    const running = actions.installProducts(['a']);
    await vi.advanceTimersByTimeAsync(2000);
    held.answer(fresh);
    await running;
    expect(seen).toEqual(['gone']);
  });
});

describe('a rescan answered after the state of a newer request', () => {
  beforeEach(() => vi.useFakeTimers());
  const newer = { source: 'online', products: [{ id: 'a', name: 'KVO Alpha', status: 'available' }] };
  const late = { source: 'online', products: [{ id: 'a', name: 'KVO Alpha', status: 'installed' }] };

  it.each([
    // name, how the operation starts, its entry just after the rescan's answer, at 1200 ms
    ['install', (actions) => actions.installProducts(['a']), plain('a'), undefined],
    ['uninstall', (actions) => actions.uninstallProduct({ id: 'a', name: 'KVO Alpha' }), undefined, undefined],
  ])('%s: the newer state stays, the entry still ends', async (_name, start, justAfter, at1200) => {
    const hubOrder = createAnswerOrder();
    const { held, answer } = heldRescan();
    const { state, actions } = setup({ hubOrder, answers: { hub_install: [], hub_uninstall: null, hub_rescan: answer } });
    const running = start(actions);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.calls.at(-1)[0]).toBe('hub_rescan');
    // A request started after the rescan answers first (a load, or another rescan).
    const newerInOrder = hubOrder.begin();
    expect(newerInOrder()).toBe(true);
    state.hubState = newer;
    held.answer(late);
    await running;
    expect(state.hubState).toBe(newer);
    expect(state.progressMap.a).toEqual(justAfter);
    await vi.advanceTimersByTimeAsync(1200);
    expect(state.progressMap.a).toEqual(at1200);
  });

  it('an older request answering after the rescan is dropped by the same order', async () => {
    const hubOrder = createAnswerOrder();
    const olderInOrder = hubOrder.begin();
    const { state, actions } = setup({ hubOrder, answers: { hub_install: [], hub_rescan: late } });
    await actions.installProducts(['a']);
    expect(state.hubState).toBe(late);
    expect(olderInOrder()).toBe(false);
  });
});

describe('uninstallProduct', () => {
  it.each([
    ['answered', 'answer'],
    ['failed', 'fail'],
  ])('keeps its entry until the rescan has %s', async (_name, outcome) => {
    const { held, answer } = heldRescan();
    const { state, actions } = setup({ answers: { hub_uninstall: null, hub_rescan: answer } });
    const running = actions.uninstallProduct({ id: 'a', name: 'KVO Alpha' });
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(state.calls.map(([c]) => c)).toEqual(['hub_uninstall', 'hub_rescan']);
    expect(state.progressMap.a).toEqual({ id: 'a', phase: 'install', progress: -1, error: '', removing: true });
    if (outcome === 'answer') held.answer({ source: 'online', products: [] });
    else held.fail();
    await running;
    expect(state.progressMap).toEqual({});
  });

  it.each([
    ['success', null, 'vi', [['Đã gỡ KVO Alpha.', false]]],
    ['success in English', null, 'en', [['KVO Alpha was removed.', false]]],
    ['cancelled', fail('cancelled'), 'en', []],
    ['failure', fail('install_failed:rm: denied'), 'en', [['<install_failed:rm: denied>', true]]],
  ])('%s', async (_name, answer, language, toasts) => {
    const rescanned = { source: 'online', products: [] };
    const { state, actions } = setup({ language, answers: { hub_uninstall: answer, hub_rescan: rescanned } });
    const running = actions.uninstallProduct({ id: 'a', name: 'KVO Alpha' });
    expect(state.candidate).toBe(null);
    expect(state.progressMap.a).toEqual({ id: 'a', phase: 'install', progress: -1, error: '', removing: true });
    await running;
    expect(state.toasts).toEqual(toasts);
    expect(state.progressMap).toEqual({});
    expect(state.calls).toEqual([['hub_uninstall', { id: 'a' }], ['hub_rescan', { source: 'online' }]]);
    expect(state.hubState).toBe(rescanned);
  });
});

describe('open, manual, reveal', () => {
  it('call their commands and show nothing on success', async () => {
    const { state, actions } = setup({ language: 'en' });
    const p = { id: 'a' };
    await actions.openProduct(p);
    await actions.openManual(p);
    await actions.revealLocation(p, '/Library/Audio/Plug-Ins/VST3/A.vst3');
    expect(state.calls).toEqual([
      ['hub_open', { id: 'a' }],
      ['hub_manual', { id: 'a', en: true }],
      ['hub_reveal', { id: 'a', path: '/Library/Audio/Plug-Ins/VST3/A.vst3' }],
    ]);
    expect(state.toasts).toEqual([]);
  });

  it('show a bad toast on failure, also for "cancelled"', async () => {
    const { state, actions } = setup({
      language: 'vi',
      answers: { hub_open: fail('not_installed'), hub_manual: fail('no_manual'), hub_reveal: fail('cancelled') },
    });
    await actions.openProduct({ id: 'a' });
    await actions.openManual({ id: 'a' });
    await actions.revealLocation({ id: 'a' }, '/x');
    expect(state.calls[1]).toEqual(['hub_manual', { id: 'a', en: false }]);
    expect(state.toasts).toEqual([['<not_installed>', true], ['<no_manual>', true], ['<cancelled>', true]]);
  });
});

describe('drawer texts', () => {
  it.each([
    [{ features: { vi: ['a'], en: ['b'] } }, 'en', ['b']],
    [{ features: { vi: ['a'], en: [] } }, 'en', ['a']],
    [{ features: { vi: [], en: ['b'] } }, 'vi', ['b']],
    [{}, 'vi', []],
  ])('featureList %#', (p, language, list) => expect(featureList(p, language)).toEqual(list));

  it.each([
    [{ manual: { vi: '', en: 'https://m' } }, true],
    [{ manual: { vi: '', en: '' } }, false],
    [{}, false],
  ])('hasManual %#', (p, has) => expect(hasManual(p)).toBe(has));
});
