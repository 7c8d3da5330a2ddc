// The program's own update: the shell's self-updater finds, downloads and installs a release,
// and its restarter starts the installed copy.
import { Channel, invoke } from '../bridge.js';
import { CHECK_ERROR, CHECKING, LATEST } from './rules.js';

// Resolves with the newer release (its `version` is shown, its `rid` is the shell's handle) or
// null when there is none.
export async function findHubUpdate() {
  const release = await invoke('plugin:updater|check');
  return release && typeof release === 'object' ? release : null;
}

// "Check for updates": `updateCheck` goes to "checking", then to empty with the found release,
// "latest" or "error". An earlier release stays when none is found.
export async function checkHubUpdate({ setUpdateCheck, setPendingUpdate }) {
  setUpdateCheck(CHECKING);
  let release;
  try {
    release = await findHubUpdate();
  } catch {
    setUpdateCheck(CHECK_ERROR);
    return;
  }
  if (release) {
    setPendingUpdate(release);
    setUpdateCheck('');
  } else {
    setUpdateCheck(LATEST);
  }
}

// "Update & restart": downloads and installs `pendingUpdate`, then restarts. `updating` stays
// true until the program is gone; a failure clears it and calls `onFailed`.
export async function applyHubUpdate({ pendingUpdate, updating, setUpdating, onFailed }) {
  if (!pendingUpdate || updating) return;
  setUpdating(true);
  // The download's progress messages are not shown.
  const progress = new Channel(() => {});
  try {
    await invoke('plugin:updater|download_and_install', { rid: pendingUpdate.rid, onEvent: progress });
    await invoke('plugin:process|restart');
  } catch {
    setUpdating(false);
    onFailed();
  }
}
