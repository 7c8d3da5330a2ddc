import { createContext } from 'react';

// True while a dialog covers the rack: the screens stand still where they are until it closes.
// Every frame of a moving screen repaints the rack under the dialog, and keys wait behind it.
export const ScreensHeld = createContext(false);
