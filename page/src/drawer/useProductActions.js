import { useMemo, useRef } from 'react';
import { invoke } from '../bridge.js';
import { createProductActions } from './actions.js';

// The product operations for the root component, made once; they read the latest state through a ref.
export function useProductActions({ language, hubState, setHubState, setProgressMap, showToast, hubErrorText, setUninstallCandidate }) {
  const latest = useRef({});
  latest.current = { language, hubState, showToast, hubErrorText };
  return useMemo(
    () =>
      createProductActions({
        invoke,
        getState: () => latest.current,
        setProgressMap,
        setHubState,
        showToast: (text, bad) => latest.current.showToast(text, bad),
        hubErrorText: (text) => latest.current.hubErrorText(text),
        setUninstallCandidate,
      }),
    [setProgressMap, setHubState, setUninstallCandidate],
  );
}
