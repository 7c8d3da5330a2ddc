import { DONE_CLEAR_MS } from './actions.js';

// The "hub-progress" events into `progressMap`. An install the page did not ask for (one that a
// page before a reload started) ends like the page's own: its "done" and "error" entries go after
// DONE_CLEAR_MS, and a rescan follows, so that the units show what is on disk.
//
// The ids of the page's own requests are held from the request's start until the rescan after its
// answer has landed, since until then the product state is the one from before. While the request
// runs, its events are drawn, a "done" as the page's own done face (marked `rescanning`, as the
// answer's entries are); once it has answered, its entries are the answer's and events are dropped.
//
// deps: setProgressMap(updater), rescan() -> Promise, setTimer(fn, ms).
export function createProgressFeed(deps) {
  const { setProgressMap, rescan } = deps;
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  // id -> { running, answered }: the page's requests that hold it, by whether they have answered.
  const own = new Map();

  const count = (id, key, step) => {
    const held = own.get(id) ?? { running: 0, answered: 0 };
    const next = { ...held, [key]: held[key] + step };
    if (next.running + next.answered > 0) own.set(id, next);
    else own.delete(id);
  };

  // Holds ids for a request: `answered()` when its answer is in, `release()` when the rescan after
  // it has landed (or failed). Each works once; release() also ends a request that never answered.
  function claim(ids) {
    for (const id of ids) count(id, 'running', 1);
    let stage = 'running';
    const answered = () => {
      if (stage !== 'running') return;
      stage = 'answered';
      for (const id of ids) {
        count(id, 'running', -1);
        count(id, 'answered', 1);
      }
    };
    const release = () => {
      if (stage === 'released') return;
      for (const id of ids) count(id, stage, -1);
      stage = 'released';
    };
    return { answered, release };
  }

  // One rescan at a time; ends arriving meanwhile get one more after it.
  let running = false;
  let again = false;
  function rescanAfterEnd() {
    if (running) {
      again = true;
      return;
    }
    running = true;
    Promise.resolve()
      .then(rescan)
      .catch(() => {})
      .finally(() => {
        running = false;
        if (again) {
          again = false;
          rescanAfterEnd();
        }
      });
  }

  function receive(payload) {
    if (!payload || typeof payload.id !== 'string') return;
    const { id } = payload;
    const held = own.get(id);
    if (held) {
      if (held.running === 0) return;
      const entry = payload.phase === 'done' ? { ...payload, rescanning: true } : payload;
      setProgressMap((map) => ({ ...map, [id]: entry }));
      return;
    }
    setProgressMap((map) => ({ ...map, [id]: payload }));
    if (payload.phase !== 'done' && payload.phase !== 'error') return;
    setTimer(() => {
      setProgressMap((map) => {
        if (map[id] !== payload) return map;
        const next = { ...map };
        delete next[id];
        return next;
      });
    }, DONE_CLEAR_MS);
    rescanAfterEnd();
  }

  return { claim, receive };
}
