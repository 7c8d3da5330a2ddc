import { createContext, useSyncExternalStore } from 'react';

// True while a dialog covers the rack: the screens stand still where they are until it closes.
// Every frame of a moving screen repaints the rack under the dialog, and keys wait behind it.
export const ScreensHeld = createContext(false);

// The shell marks the root element while nobody sees the window (fully covered or minimised) and
// tells the page with this event; the stylesheet then holds every movement where it stands.
export const UNSEEN_CLASS = 'window-unseen';
export const UNSEEN_EVENT = 'kvo-window-unseen';

function subscribe(changed) {
  window.addEventListener(UNSEEN_EVENT, changed);
  return () => window.removeEventListener(UNSEEN_EVENT, changed);
}

function unseenNow() {
  return typeof document !== 'undefined' && document.documentElement.classList.contains(UNSEEN_CLASS);
}

// Whether the window is unseen right now.
export function useWindowUnseen() {
  return useSyncExternalStore(subscribe, unseenNow, () => false);
}
