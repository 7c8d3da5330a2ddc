import { createContext, useContext } from 'react';

// `rackBusy` for the controls that depend on it. Only the components that read it re-render when
// it flips; the memoised units around them stay as they are.
export const RackBusy = createContext(false);

export const useRackBusy = () => useContext(RackBusy);
