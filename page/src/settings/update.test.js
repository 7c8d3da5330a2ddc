import { beforeEach, describe, expect, it, vi } from 'vitest';

// A fake web-view handler answering by command name; `answers[cmd]` is a function of the args.
function install(answers) {
  const posted = [];
  globalThis.window = {
    webkit: {
      messageHandlers: {
        kvo: {
          postMessage: (text) => {
            const { cmd, args } = JSON.parse(text);
            posted.push({ cmd, args });
            return Promise.resolve().then(() => answers[cmd](args));
          },
        },
      },
    },
  };
  return posted;
}

let update;
beforeEach(async () => {
  vi.resetModules();
  update = await import('./update.js');
});

function recorder() {
  const calls = [];
  return {
    calls,
    setUpdateCheck: (v) => calls.push(['updateCheck', v]),
    setPendingUpdate: (v) => calls.push(['pendingUpdate', v]),
    setUpdating: (v) => calls.push(['updating', v]),
    onFailed: () => calls.push(['failed']),
  };
}

describe('checkHubUpdate', () => {
  const release = { rid: 3, version: '1.3.0' };
  it.each([
    ['a release', () => JSON.stringify(release), [['updateCheck', 'checking'], ['pendingUpdate', release], ['updateCheck', '']]],
    ['no release', () => 'null', [['updateCheck', 'checking'], ['updateCheck', 'latest']]],
    ['a failure', () => Promise.reject(new Error('update_network')), [['updateCheck', 'checking'], ['updateCheck', 'error']]],
  ])('%s', async (_, answer, expected) => {
    const posted = install({ 'plugin:updater|check': answer });
    const r = recorder();
    await update.checkHubUpdate(r);
    expect(r.calls).toEqual(expected);
    expect(posted).toEqual([{ cmd: 'plugin:updater|check', args: {} }]);
  });
});

describe('applyHubUpdate', () => {
  const pendingUpdate = { rid: 9, version: '1.3.0' };

  it('installs with a channel, then restarts, and stays updating', async () => {
    const posted = install({ 'plugin:updater|download_and_install': () => 'null', 'plugin:process|restart': () => 'null' });
    const r = recorder();
    await update.applyHubUpdate({ pendingUpdate, updating: false, ...r });
    expect(posted.map((p) => p.cmd)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(posted[0].args).toEqual({ rid: 9, onEvent: { __channel: expect.any(Number) } });
    expect(r.calls).toEqual([['updating', true]]);
  });

  it.each([
    ['the install', { 'plugin:updater|download_and_install': () => Promise.reject(new Error('update_signature')) }, 1],
    [
      'the restart',
      { 'plugin:updater|download_and_install': () => 'null', 'plugin:process|restart': () => Promise.reject(new Error('x')) },
      2,
    ],
  ])('a failure of %s clears updating and reports it', async (_, answers, calls) => {
    const posted = install(answers);
    const r = recorder();
    await update.applyHubUpdate({ pendingUpdate, updating: false, ...r });
    expect(posted).toHaveLength(calls);
    expect(r.calls).toEqual([['updating', true], ['updating', false], ['failed']]);
  });

  it.each([
    ['while updating', { pendingUpdate, updating: true }],
    ['without a release', { pendingUpdate: null, updating: false }],
  ])('does nothing %s', async (_, state) => {
    const posted = install({});
    const r = recorder();
    await update.applyHubUpdate({ ...state, ...r });
    expect(posted).toEqual([]);
    expect(r.calls).toEqual([]);
  });
});
