import { beforeEach, describe, expect, it, vi } from 'vitest';

// A fake of the web view's message handler: answers by command name.
function fakeWindow(answer) {
  const posted = [];
  const kvo = {
    postMessage: vi.fn((text) => {
      const message = JSON.parse(text);
      posted.push(message);
      return answer(message);
    }),
  };
  return { posted, window: { webkit: { messageHandlers: { kvo } } } };
}

let bridge;
let fake;

async function load(answer) {
  fake = fakeWindow(answer);
  globalThis.window = fake.window;
  vi.resetModules();
  bridge = await import('./bridge.js');
}

describe('invoke', () => {
  beforeEach(() => load(async () => 'null'));

  it('posts the command and its arguments as one JSON text', async () => {
    await bridge.invoke('hub_open', { id: 'kvo-chord' });
    await bridge.invoke('hub_load');
    expect(fake.posted).toEqual([
      { cmd: 'hub_open', args: { id: 'kvo-chord' } },
      { cmd: 'hub_load', args: {} },
    ]);
  });

  it.each([
    ['an object', '{"hub_version":"1.2.9","products":[]}', { hub_version: '1.2.9', products: [] }],
    ['null', 'null', null],
    ['a string', '"ok"', 'ok'],
    ['a number', '3', 3],
  ])('resolves with the parsed answer: %s', async (_name, text, value) => {
    await load(async () => text);
    await expect(bridge.invoke('x')).resolves.toEqual(value);
  });

  it.each([
    ['an Error', async () => { throw new Error('install_failed: exit 1'); }],
    ['a string', async () => { throw 'install_failed: exit 1'; }], // eslint-disable-line no-throw-literal
    ['a synchronous throw', () => { throw new Error('install_failed: exit 1'); }],
  ])('rejects with the plain error text from %s', async (_name, answer) => {
    await load(answer);
    const err = await bridge.invoke('hub_install', { id: 'a' }).catch((e) => e);
    expect(err).toBe('install_failed: exit 1');
  });

  it('rejects with a text when the answer is not JSON', async () => {
    await load(async () => '{broken');
    const err = await bridge.invoke('x').catch((e) => e);
    expect(typeof err).toBe('string');
    expect(err.length).toBeGreaterThan(0);
  });

  it.each([
    ['no webkit', {}],
    ['no handler', { webkit: { messageHandlers: {} } }],
  ])('rejects with a clear text outside the app: %s', async (_name, win) => {
    globalThis.window = win;
    const err = await bridge.invoke('hub_load').catch((e) => e);
    expect(err).toBe(bridge.BRIDGE_MISSING);
  });
});

describe('listen', () => {
  let nextId;
  beforeEach(async () => {
    nextId = 41;
    await load(async ({ cmd }) => (cmd === 'plugin:event|listen' ? String(++nextId) : 'null'));
  });

  it('subscribes, hands over payloads in order and only of its event', async () => {
    const seen = [];
    await bridge.listen('hub-progress', (p) => seen.push(p));
    expect(fake.posted).toEqual([{ cmd: 'plugin:event|listen', args: { event: 'hub-progress' } }]);
    window.__kvo_emit('hub-progress', { id: 'a', phase: 'download', progress: 0 });
    window.__kvo_emit('other', { id: 'x' });
    window.__kvo_emit('hub-progress', { id: 'a', phase: 'done', progress: 1 });
    expect(seen.map((p) => p.phase)).toEqual(['download', 'done']);
  });

  it('delivers an event emitted before the subscription is confirmed', async () => {
    const seen = [];
    const pending = bridge.listen('hub-progress', (p) => seen.push(p));
    window.__kvo_emit('hub-progress', { id: 'early' });
    await pending;
    expect(seen).toEqual([{ id: 'early' }]);
  });

  it('ends the subscription with the native listener id, once', async () => {
    const seen = [];
    const stop = await bridge.listen('hub-progress', (p) => seen.push(p));
    await stop();
    await stop();
    window.__kvo_emit('hub-progress', { id: 'late' });
    expect(seen).toEqual([]);
    expect(fake.posted.slice(1)).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'hub-progress', eventId: 42 } },
    ]);
  });

  it('keeps other handlers when one fails or is removed', async () => {
    const seen = [];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await bridge.listen('e', () => { throw new Error('boom'); });
    const stop = await bridge.listen('e', (p) => seen.push(`b${p}`));
    await bridge.listen('e', (p) => seen.push(`c${p}`));
    window.__kvo_emit('e', 1);
    await stop();
    window.__kvo_emit('e', 2);
    expect(seen).toEqual(['b1', 'c1', 'c2']);
  });

  it('rejects and keeps no handler when the shell refuses', async () => {
    await load(async () => { throw new Error('not allowed'); });
    const seen = [];
    await expect(bridge.listen('hub-progress', (p) => seen.push(p))).rejects.toBe('not allowed');
    window.__kvo_emit('hub-progress', { id: 'a' });
    expect(seen).toEqual([]);
  });
});

describe('channels', () => {
  it('pass as an id, receive messages in order and close when the call ends', async () => {
    let release;
    await load(() => new Promise((resolve) => { release = resolve; }));
    const seen = [];
    const channel = new bridge.Channel((m) => seen.push(m));
    const call = bridge.invoke('plugin:updater|download_and_install', { rid: 3, onEvent: channel });
    expect(fake.posted[0].args).toEqual({ rid: 3, onEvent: { __channel: channel.id } });
    window.__kvo_channel(channel.id, { event: 'Started', data: { contentLength: 10 } });
    window.__kvo_channel(channel.id, { event: 'Finished' });
    release('null');
    await call;
    await Promise.resolve();
    window.__kvo_channel(channel.id, { event: 'late' });
    expect(seen.map((m) => m.event)).toEqual(['Started', 'Finished']);
  });

  it('take distinct ids', async () => {
    await load(async () => 'null');
    expect(new bridge.Channel().id).not.toBe(new bridge.Channel().id);
  });
});
