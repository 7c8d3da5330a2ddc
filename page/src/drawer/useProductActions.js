import { useMemo } from 'react';
import { invoke } from '../bridge.js';
import { createProductActions } from './actions.js';

// The product operations for the root component, made once. An answer may arrive after the main
// screen has gone (a sign-out), so they read the root's state of that moment through `current`.
export function useProductActions({
  current,
  setHubState,
  hubOrder,
  setProgressMap,
  claimProgress,
  showToast,
  hubErrorText,
  setUninstallCandidate,
}) {
  return useMemo(
    () =>
      createProductActions({
        invoke,
        getState: () => current.current,
        setProgressMap,
        claim: claimProgress,
        setHubState,
        hubOrder,
        showToast,
        hubErrorText,
        setUninstallCandidate,
      }),
    [current, setProgressMap, claimProgress, setHubState, hubOrder, showToast, hubErrorText, setUninstallCandidate],
  );
}
