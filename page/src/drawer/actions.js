import { createAnswerOrder } from '../lib/answerOrder.js';
import { shortName } from '../lib/text.js';

// The product operations: install, uninstall, open, manual, reveal and the rescan after them.
// Built once over getters of the root state, so that the functions keep their identity between
// renders (units memoised on them are not drawn again).

export const DONE_CLEAR_MS = 1200;

const errorCode = (text) => String(text).split(':', 1)[0];

// The product state's requests: one answer order for the load and every rescan (see
// createAnswerOrder), and the source of the last load that answered. Rescans carry that source: its
// load stored the list they read, also when its own answer was dropped or is not in the state yet.
export function createHubOrder() {
  return { ...createAnswerOrder(), loadedSource: null };
}

// `hub_rescan` of the last answered load's source (the state's when no load of this order answered,
// "bundled" without a product state); its answer replaces the
// state unless `order` (the product state's answer order, shared with the load) has already applied
// the answer of a request started after it; a failure is ignored. Resolves true when the rescan
// answered: the product state is then its answer or a newer one.
export function rescanWith({ invoke, getState, setHubState, order }) {
  const { hubState } = getState();
  const source = hubState ? (order.loadedSource ?? hubState.source) : 'bundled';
  const inOrder = order.begin();
  return invoke('hub_rescan', { source }).then(
    (state) => {
      if (inOrder()) setHubState(state);
      return true;
    },
    () => false,
  );
}

// `hub_load`: its answer replaces the state in its turn of `order`; a failure rejects, as the invoke
// does. When a product state request started after this load (the rescan after an install or
// removal), that request may have read the stored list from before this load replaced it, and may
// answer after it: one more rescan then reads the list now stored.
export function loadWith({ invoke, setHubState, order }) {
  const inOrder = order.begin();
  return invoke('hub_load').then((state) => {
    order.loadedSource = state?.source;
    const overtaken = inOrder.overtaken();
    if (inOrder()) setHubState(state);
    if (overtaken) rescanWith({ invoke, getState: () => ({ hubState: state }), setHubState, order });
  });
}

// deps: invoke(cmd, args), getState() -> { language, hubState }, setProgressMap(updater),
// setHubState(state), showToast(text, bad), hubErrorText(errorText), setUninstallCandidate(p),
// setTimer(fn, ms), claim(ids) -> { answered(), release() } (holds the ids of a request as the page's own
// from its start until the rescan after its answer has landed), hubOrder (the answer order of the
// product state, shared with the load; see createHubOrder).
export function createProductActions(deps) {
  const { invoke, getState, setProgressMap, setHubState, showToast, hubErrorText, setUninstallCandidate } = deps;
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const claim = deps.claim ?? (() => ({ answered() {}, release() {} }));
  const order = deps.hubOrder ?? createHubOrder();
  const pick = (vi, en) => (getState().language === 'en' ? en : vi);

  const nameOf = (id) => shortName(getState().hubState?.products?.find((p) => p.id === id)?.name ?? id);

  const rescanHub = () => rescanWith({ invoke, getState, setHubState, order });

  async function installProducts(ids) {
    if (!ids || ids.length === 0) return;
    setProgressMap((map) => {
      const next = { ...map };
      for (const id of ids) next[id] = { id, phase: 'download', progress: 0, error: '' };
      return next;
    });
    let succeeded = new Set();
    const held = claim(ids);
    try {
      const failed = (await invoke('hub_install', { ids }).finally(held.answered)) ?? [];
      const failedIds = new Set(failed.map(([id]) => id));
      succeeded = new Set(ids.filter((id) => !failedIds.has(id)));
      const faults = failed.filter(([, text]) => errorCode(text) !== 'cancelled');
      if (faults.length) {
        showToast(faults.map(([id, text]) => `${nameOf(id)}: ${hubErrorText(text)}`).join(' · '), true);
      } else if (failed.length) {
        showToast(pick('Đã huỷ.', 'Cancelled.'), false);
      } else {
        showToast(
          pick(
            'Cài đặt xong. Mở lại DAW (hoặc quét lại plugin) để thấy bản mới.',
            'Done. Restart your DAW (or rescan plugins) to load the new version.',
          ),
          false,
        );
      }
    } catch (err) {
      showToast(hubErrorText(err), true);
    }

    // The "done" entries written here, marked `rescanning` (the page's own mark, never sent) until
    // the rescan has answered: until then the product state is the one from before the install, and
    // the unit shows its done face instead of it. They go once both the rescan has answered and
    // DONE_CLEAR_MS have passed (after DONE_CLEAR_MS alone when the rescan fails); the clearing
    // spares any entry a newer request put in their place.
    const written = {};
    const settled = {};
    for (const id of succeeded) {
      written[id] = { id, phase: 'done', progress: 1, error: '', rescanning: true };
      settled[id] = { id, phase: 'done', progress: 1, error: '' };
    }
    setProgressMap((map) => {
      const next = { ...map };
      for (const id of ids) {
        if (succeeded.has(id)) next[id] = written[id];
        else delete next[id];
      }
      return next;
    });
    const ours = (map) => Object.keys(written).filter((id) => map[id] === written[id] || map[id] === settled[id]);
    const clearDone = () =>
      setProgressMap((map) => {
        const stale = ours(map);
        if (!stale.length) return map;
        const next = { ...map };
        for (const id of stale) delete next[id];
        return next;
      });
    const unmark = () =>
      setProgressMap((map) => {
        const marked = Object.keys(written).filter((id) => map[id] === written[id]);
        if (!marked.length) return map;
        const next = { ...map };
        for (const id of marked) next[id] = settled[id];
        return next;
      });
    let timeUp = false;
    let rescanned = false;
    if (succeeded.size) {
      setTimer(() => {
        timeUp = true;
        if (rescanned) clearDone();
      }, DONE_CLEAR_MS);
    }
    // The new state and the end of the done face go into the same draw.
    const rescanEnded = (replaced) => {
      rescanned = true;
      if (timeUp) clearDone();
      else if (replaced) unmark();
    };
    // Events for the ids count as the page's own until the rescan has landed. An answer dropped for a
    // newer state still ends the done face: that state was asked for after this one.
    try {
      const answered = await rescanWith({
        invoke,
        getState,
        order,
        setHubState: (state) => {
          setHubState(state);
          rescanEnded(true);
        },
      });
      if (!rescanned) rescanEnded(answered);
    } finally {
      held.release();
    }
  }

  async function uninstallProduct(product) {
    const { id } = product;
    const name = shortName(product.name);
    setUninstallCandidate(null);
    // `removing` is the page's own mark (never sent): the unit then says it is removing, not installing.
    setProgressMap((map) => ({ ...map, [id]: { id, phase: 'install', progress: -1, error: '', removing: true } }));
    try {
      await invoke('hub_uninstall', { id });
      showToast(pick(`Đã gỡ ${name}.`, `${name} was removed.`), false);
    } catch (err) {
      if (errorCode(err) !== 'cancelled') showToast(hubErrorText(err), true);
    }
    // The entry stays until the rescan has answered, so that the unit never shows the state from
    // before the removal; it goes in the same draw as the new state.
    const removeEntry = () =>
      setProgressMap((map) => {
        if (!(id in map)) return map;
        const next = { ...map };
        delete next[id];
        return next;
      });
    await rescanWith({
      invoke,
      getState,
      order,
      setHubState: (state) => {
        setHubState(state);
        removeEntry();
      },
    });
    // Also when the answer was dropped for a newer state, or failed (nothing left to do otherwise).
    removeEntry();
  }

  const reportFailure = (err) => showToast(hubErrorText(err), true);

  function openProduct(product) {
    return invoke('hub_open', { id: product.id }).then(() => {}, reportFailure);
  }

  function openManual(product) {
    return invoke('hub_manual', { id: product.id, en: getState().language === 'en' }).then(() => {}, reportFailure);
  }

  function revealLocation(product, path) {
    return invoke('hub_reveal', { id: product.id, path }).then(() => {}, reportFailure);
  }

  return { installProducts, uninstallProduct, openProduct, openManual, revealLocation, rescanHub };
}

export function featureList(product, language) {
  const vi = product.features?.vi ?? [];
  const en = product.features?.en ?? [];
  if (language === 'en') return en.length ? en : vi;
  return vi.length ? vi : en;
}

export function hasManual(product) {
  return Boolean(product.manual?.vi || product.manual?.en);
}
