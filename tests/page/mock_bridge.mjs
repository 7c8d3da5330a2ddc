// The native bridge as the page sees it (docs/bridge.md), scripted by a flow. Installed by an init
// script, so it is in place before the page's own script runs. The function is serialised into
// the page: it must not use anything from this module's scope.
export function installMockBridge(config) {
  const answers = { ...(config.answers || {}) };
  const calls = [];
  const held = [];
  let nextListener = 1;

  const defaults = {
    account_load: { value: null },
    account_ping: { value: null },
    account_logout: { value: null },
    account_cancel_google: { value: null },
    account_profile: { value: null },
    hub_load: { value: { products: [], source: 'bundled' } },
    'plugin:updater|check': { value: null },
    'plugin:updater|download_and_install': { value: null },
    'plugin:process|restart': { value: null },
  };

  // The self-updater's download reports on the call's channel, before its answer.
  function sendChannelMessages(cmd, args) {
    const id = args?.onEvent?.__channel;
    if (cmd !== 'plugin:updater|download_and_install' || typeof id !== 'number' || !window.__kvo_channel) return;
    window.__kvo_channel(id, { event: 'Started', data: { contentLength: 8 } });
    window.__kvo_channel(id, { event: 'Progress', data: { chunkLength: 8 } });
    window.__kvo_channel(id, { event: 'Finished' });
  }

  // Seeds local storage once per tab, so that a reload keeps what the page stored.
  if (config.storage && !sessionStorage.getItem('__mock_seeded')) {
    sessionStorage.setItem('__mock_seeded', '1');
    for (const [key, value] of Object.entries(config.storage)) {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    }
  }

  // The scripted answer for the next call of `cmd`: a list answers call by call, its last entry repeating.
  function specFor(cmd) {
    let spec = answers[cmd];
    if (Array.isArray(spec)) spec = spec.length > 1 ? spec.shift() : spec[0];
    if (spec !== undefined) return spec;
    if (cmd === 'plugin:event|listen') return { value: nextListener++ };
    return defaults[cmd] || { value: null };
  }

  function settle(spec, resolve, reject) {
    const finish = () => {
      if (spec && Object.hasOwn(spec, 'error')) reject(new Error(spec.error));
      else resolve(JSON.stringify(spec && Object.hasOwn(spec, 'value') ? spec.value : null));
    };
    if (spec && spec.delay > 0) setTimeout(finish, spec.delay);
    else finish();
  }

  function postMessage(text) {
    const { cmd, args } = JSON.parse(text);
    calls.push({ cmd, args, at: performance.now() });
    sendChannelMessages(cmd, args);
    return new Promise((resolve, reject) => {
      const spec = specFor(cmd);
      if (spec && spec.hold) held.push({ cmd, args, resolve, reject, spec });
      else settle(spec, resolve, reject);
    });
  }

  window.webkit = { messageHandlers: { kvo: { postMessage } } };
  window.__mock = {
    calls,
    answer(cmd, spec) {
      answers[cmd] = spec;
    },
    heldCount(cmd) {
      return held.filter((entry) => entry.cmd === cmd).length;
    },
    // Answers the oldest held call of `cmd` with `spec` (or what the command answers by default).
    release(cmd, spec) {
      const index = held.findIndex((entry) => entry.cmd === cmd);
      if (index < 0) return false;
      const [entry] = held.splice(index, 1);
      const { hold, ...rest } = entry.spec;
      settle(spec || (Object.keys(rest).length ? rest : defaults[cmd] || { value: null }), entry.resolve, entry.reject);
      return true;
    },
    emit(event, payload) {
      window.__kvo_emit(event, payload);
    },
  };
}
