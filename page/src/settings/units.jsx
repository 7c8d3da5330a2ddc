import BugDialog from '../bug/BugDialog.jsx';
import { reportTargets, sentText } from '../bug/rules.js';
import { pick } from '../lib/text.js';
import { UPDATE_FAILED } from './rules.js';
import SettingsPanel from './SettingsPanel.jsx';
import UpdateBanner from './UpdateBanner.jsx';
import { applyHubUpdate, checkHubUpdate } from './update.js';

// The self-update banner (null without a newer release) and the settings panel, for the rack's
// slot area. `hub` is the root's state and operations.
export function settingsUnits(hub) {
  const en = hub.language === 'en';
  const update = () =>
    applyHubUpdate({
      pendingUpdate: hub.pendingUpdate,
      updating: hub.updating,
      setUpdating: hub.setUpdating,
      onFailed: () => hub.showToast(pick(hub.currentLanguage(), ...UPDATE_FAILED), true),
    });
  const banner = hub.pendingUpdate ? (
    <UpdateBanner en={en} pendingUpdate={hub.pendingUpdate} updating={hub.updating} onUpdate={update} />
  ) : null;
  const settings = (
    <SettingsPanel
      en={en}
      account={hub.currentAccount}
      avatarLetter={hub.avatarLetter}
      language={hub.language}
      onLanguage={hub.setLanguage}
      hubState={hub.hubState}
      pendingUpdate={hub.pendingUpdate}
      updateCheck={hub.updateCheck}
      onCheckUpdate={() => checkHubUpdate(hub)}
      onSignOut={hub.signOut}
      onReportBug={() => hub.setBugTarget('hub')}
    />
  );
  return { banner, settings };
}

// The bug-report dialog over the main screen while `bugTarget` is set.
export function HubBugDialog({ hub }) {
  if (!hub.bugTarget) return null;
  const en = hub.language === 'en';
  return (
    <BugDialog
      en={en}
      email={hub.currentAccount?.email ?? ''}
      targets={reportTargets(hub.hubState)}
      initial={hub.bugTarget}
      onClose={() => hub.setBugTarget(null)}
      onSent={(reference) => {
        hub.setBugTarget(null);
        hub.showToast(sentText(reference, hub.currentLanguage() === 'en'));
      }}
    />
  );
}
