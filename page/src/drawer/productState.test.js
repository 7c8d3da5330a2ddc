import { describe, expect, it } from 'vitest';
import { createHubOrder, createProductActions, loadWith } from './actions.js';

// The native side in small: the stored list of the last load, the disk and the network. hub_load
// reads the feeds, stores the list and detects when it answers (or earlier, at "load reads");
// hub_rescan detects against the stored list when it is called (it runs at once natively); an
// install or removal changes the disk when it answers. Every call is held until a step answers it.
// Products: a and b installed with an update each, c (an app) not installed, its feed unreadable
// while the network is down.
function nativeSide() {
  let online = false;
  const disk = { a: '1.0', b: '2.0', c: null };
  const feeds = () => ({ a: '1.1', b: '2.1', c: online ? '3.2' : null });
  let stored = { source: '', latest: {} };
  const view = (source) => ({
    source,
    products: Object.entries(stored.latest).map(([id, version]) => ({
      id,
      latest: version && { version },
      latest_error: version ? '' : 'network',
      installed: disk[id] && { version: disk[id] },
    })),
  });
  const load = () => {
    stored = { source: online ? 'online' : 'cache', latest: feeds() };
    return view(stored.source);
  };

  const held = [];
  const counts = {};
  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      counts[cmd] = (counts[cmd] ?? 0) + 1;
      const call = { cmd, args, resolve, reject };
      if (cmd === 'hub_rescan') call.answer = view(args.source);
      held.push(call);
    });
  const take = (cmd) => held.splice(held.findIndex((c) => !cmd || c.cmd === cmd), 1)[0];
  const answer = (call) => {
    if (call.cmd === 'hub_load') call.resolve(call.answer ?? load());
    else if (call.cmd === 'hub_install') {
      for (const id of call.args.ids) disk[id] = stored.latest[id];
      call.resolve([]);
    } else if (call.cmd === 'hub_uninstall') {
      disk[call.args.id] = null;
      call.resolve(null);
    } else call.resolve(call.answer);
  };

  const steps = {
    net: () => (online = true),
    'load reads': () => {
      const call = held.find((c) => c.cmd === 'hub_load' && !c.answer);
      call.answer = load();
    },
    'load fails': () => take('hub_load').reject('network'),
    load: () => answer(take('hub_load')),
    install: () => answer(take('hub_install')),
    uninstall: () => answer(take('hub_uninstall')),
    rescan: () => answer(take('hub_rescan')),
  };
  return { invoke, steps, held, calls: (cmd) => counts[cmd] ?? 0, truth: () => view(stored.source) };
}

// The page's side: the load of the refresh button and the product actions over one answer order.
function pageSide(invoke) {
  const page = { hubState: null, progressMap: {}, language: 'vi' };
  const order = createHubOrder();
  const setHubState = (state) => (page.hubState = state);
  const actions = createProductActions({
    invoke,
    getState: () => page,
    setProgressMap: (fn) => (page.progressMap = fn(page.progressMap)),
    setHubState,
    showToast: () => {},
    hubErrorText: (text) => text,
    setUninstallCandidate: () => {},
    setTimer: () => {},
    hubOrder: order,
  });
  const steps = {
    refresh: () => loadWith({ invoke, setHubState, order }).catch(() => {}),
    update: (ids) => actions.installProducts(ids),
    remove: ([id]) => actions.uninstallProduct({ id, name: id }),
  };
  return { page, steps };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Per product: installed version / newest known version ("-" not installed, "?" feed unreadable).
const summary = (state) => ({
  source: state.source,
  ...Object.fromEntries(
    state.products.map((p) => [p.id, `${p.installed?.version ?? '-'}/${p.latest?.version ?? '?'}`]),
  ),
});

const OFFLINE = { source: 'cache', a: '1.0/1.1', b: '2.0/2.1', c: '-/?' };
const ONLINE = { source: 'online', a: '1.0/1.1', b: '2.0/2.1', c: '-/3.2' };

// Steps after a first load that found the network down: "net" (the network is back), the page's
// "refresh", "update <ids>" and "remove <id>", and the answers of the oldest held call of a command
// ("load", "install", "uninstall", "rescan"; "load reads" stores and detects without answering yet).
// Whatever is still held at the end answers in call order. The rack must then show the list the
// native side last stored, detected after the last install or removal, and the rescans are counted.
const ORDERS = [
  ['a refresh alone', ['net', 'refresh', 'load'], ONLINE, 0],
  ['the network back without a refresh', ['net', 'update a', 'install', 'rescan'], { ...OFFLINE, a: '1.1/1.1' }, 1],
  [
    "an update's rescan answers before the refresh",
    ['net', 'refresh', 'update a', 'install', 'rescan', 'load'],
    { ...ONLINE, a: '1.1/1.1' },
    2,
  ],
  [
    'the refresh answers before the update ends',
    ['net', 'refresh', 'update a', 'load', 'install', 'rescan'],
    { ...ONLINE, a: '1.1/1.1' },
    1,
  ],
  [
    "the refresh answers between the update's answer and its rescan's",
    ['net', 'refresh', 'update a', 'install', 'load', 'rescan'],
    { ...ONLINE, a: '1.1/1.1' },
    2,
  ],
  [
    'the refresh detected before the update ended and answers after its rescan',
    ['net', 'refresh', 'update a', 'load reads', 'install', 'rescan', 'load'],
    { ...ONLINE, a: '1.1/1.1' },
    2,
  ],
  [
    'an update started and ended before the refresh',
    ['update a', 'install', 'rescan', 'net', 'refresh', 'load'],
    { ...ONLINE, a: '1.1/1.1' },
    1,
  ],
  [
    'update all, its rescan before the refresh',
    ['net', 'refresh', 'update a b', 'install', 'rescan', 'load'],
    { ...ONLINE, a: '1.1/1.1', b: '2.1/2.1' },
    2,
  ],
  [
    'two updates in turn, the refresh between them',
    ['net', 'refresh', 'update a', 'install', 'rescan', 'update b', 'load', 'install', 'rescan'],
    { ...ONLINE, a: '1.1/1.1', b: '2.1/2.1' },
    3,
  ],
  [
    "a removal's rescan answers before the refresh",
    ['net', 'refresh', 'remove b', 'uninstall', 'rescan', 'load'],
    { ...ONLINE, b: '-/2.1' },
    2,
  ],
  [
    'the refresh detected before a removal ended and answers last',
    ['net', 'refresh', 'remove b', 'load reads', 'uninstall', 'rescan', 'load'],
    { ...ONLINE, b: '-/2.1' },
    2,
  ],
  [
    'a removal answered after the refresh',
    ['net', 'refresh', 'remove b', 'load', 'uninstall', 'rescan'],
    { ...ONLINE, b: '-/2.1' },
    1,
  ],
  [
    'a refresh that fails after an update',
    ['net', 'refresh', 'update a', 'install', 'rescan', 'load fails'],
    { ...OFFLINE, a: '1.1/1.1' },
    1,
  ],
];

describe('the product state once every answer is in', () => {
  it.each(ORDERS)('%s', async (_, steps, expected, rescans) => {
    const native = nativeSide();
    const { page, steps: ask } = pageSide(native.invoke);
    ask.refresh();
    native.steps.load();
    await settle();
    expect(summary(page.hubState)).toEqual(OFFLINE);

    for (const step of steps) {
      const [what, ...ids] = step.split(' ');
      if (ask[what]) ask[what](ids);
      else native.steps[step]();
      await settle();
    }
    while (native.held.length) {
      native.steps[native.held[0].cmd.replace('hub_', '')]();
      await settle();
    }

    expect(summary(page.hubState)).toEqual(expected);
    expect(page.hubState).toEqual(native.truth());
    expect(native.calls('hub_rescan')).toBe(rescans);
  });
});
