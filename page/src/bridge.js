// The page's client of the native bridge (docs/bridge.md): commands, events and channels.

export const BRIDGE_MISSING = 'the native bridge is not available (the page runs outside KVO Hub)';

const eventHandlers = new Map(); // event name -> Set of records {handler, eventId}
const channels = new Map(); // channel id -> Channel
let nextChannelId = 1;

function nativeHandler() {
  return globalThis.window?.webkit?.messageHandlers?.kvo;
}

// The plain error text of a failure, whatever form it came in.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function parseAnswer(answer) {
  if (answer === undefined || answer === null) return null;
  return typeof answer === 'string' ? JSON.parse(answer) : answer;
}

function emitToHandlers(event, payload) {
  const records = eventHandlers.get(event);
  if (!records) return;
  for (const record of [...records]) {
    try {
      record.handler(payload);
    } catch (err) {
      console.error(`handler of "${event}" failed:`, err);
    }
  }
}

function deliverToChannel(id, message) {
  const channel = channels.get(id);
  if (channel) channel.onmessage(message);
}

// The native side calls these two globals; put them in place before any call can need them.
function ensureReceivers() {
  const w = globalThis.window;
  if (!w) return;
  if (w.__kvo_emit !== emitToHandlers) w.__kvo_emit = emitToHandlers;
  if (w.__kvo_channel !== deliverToChannel) w.__kvo_channel = deliverToChannel;
}
ensureReceivers();

// A stream of messages from the native side for one call; pass it as an argument.
export class Channel {
  constructor(onmessage = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this);
  }

  close() {
    channels.delete(this.id);
  }

  toJSON() {
    return { __channel: this.id };
  }
}

// Calls a command with one JSON object of named arguments. Resolves with the parsed answer;
// rejects with the plain error text (a string).
export function invoke(cmd, args = {}) {
  const handler = nativeHandler();
  if (!handler || typeof handler.postMessage !== 'function') return Promise.reject(BRIDGE_MISSING);
  ensureReceivers();
  const used = Object.values(args ?? {}).filter((value) => value instanceof Channel);
  const call = new Promise((resolve, reject) => {
    let pending;
    try {
      pending = handler.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
    } catch (err) {
      reject(errorText(err));
      return;
    }
    Promise.resolve(pending).then(
      (answer) => {
        try {
          resolve(parseAnswer(answer));
        } catch (err) {
          reject(errorText(err));
        }
      },
      (err) => reject(errorText(err)),
    );
  });
  // The native side sends a call's channel messages before its answer.
  const closeChannels = () => used.forEach((channel) => channel.close());
  call.then(closeChannels, closeChannels);
  return call;
}

// Ends one subscription made by `listen`; quiet when it is already gone.
export function unlisten(event, eventId) {
  const records = eventHandlers.get(event);
  if (records) {
    for (const record of records) {
      if (record.eventId === eventId) records.delete(record);
    }
    if (records.size === 0) eventHandlers.delete(event);
  }
  return invoke('plugin:event|unlisten', { event, eventId }).then(
    () => {},
    () => {},
  );
}

// Subscribes `handler` to an event; it receives each payload. Resolves with a function that
// ends the subscription.
export async function listen(event, handler) {
  ensureReceivers();
  const record = { handler, eventId: undefined };
  // Kept before the native side answers, so that no event emitted meanwhile is lost.
  if (!eventHandlers.has(event)) eventHandlers.set(event, new Set());
  eventHandlers.get(event).add(record);
  try {
    record.eventId = await invoke('plugin:event|listen', { event });
  } catch (err) {
    eventHandlers.get(event)?.delete(record);
    throw err;
  }
  let done = false;
  return () => {
    if (done) return Promise.resolve();
    done = true;
    return unlisten(event, record.eventId);
  };
}
