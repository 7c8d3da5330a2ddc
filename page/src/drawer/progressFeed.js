import { DONE_CLEAR_MS } from './actions.js';

// The "hub-progress" events into `progressMap`. An install the page did not ask for (one that a
// page before a reload started) ends like the page's own: its "done" and "error" entries go after
// DONE_CLEAR_MS, and a rescan follows, so that the units show what is on disk. Ids of the page's
// running install requests are left to the request's answer.
//
// deps: setProgressMap(updater), rescan() -> Promise, setTimer(fn, ms).
export function createProgressFeed(deps) {
  const { setProgressMap, rescan } = deps;
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const own = new Map(); // id -> number of the page's running requests that hold it

  // Marks ids as the page's own until the returned function is called.
  function claim(ids) {
    for (const id of ids) own.set(id, (own.get(id) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      for (const id of ids) {
        const left = own.get(id) - 1;
        if (left > 0) own.set(id, left);
        else own.delete(id);
      }
    };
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
    setProgressMap((map) => ({ ...map, [id]: payload }));
    if (own.has(id) || (payload.phase !== 'done' && payload.phase !== 'error')) return;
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
