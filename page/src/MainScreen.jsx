import UninstallDialog from './drawer/UninstallDialog.jsx';
import { useProductActions } from './drawer/useProductActions.js';
import { ScreensHeld } from './faceplates/held.js';
import Rack from './rack/Rack.jsx';
import { HubBugDialog, settingsUnits } from './settings/units.jsx';
import './styles/main.css';

// The main screen: the wall, the rack on it, and above them the dialogs and the message strip.
export default function MainScreen({ hub }) {
  const { motion, toast, clearToast } = hub;
  const actions = useProductActions(hub);
  const { banner, settings } = settingsUnits(hub);
  // The screens stand still while a dialog covers the rack, however motion is set.
  const covered = Boolean(hub.bugTarget || hub.uninstallCandidate);
  return (
    <div className={`hub wall${motion ? '' : ' no-motion'}${covered ? ' dialog-open' : ''}`}>
      <ScreensHeld.Provider value={covered}>
        <Rack
          language={hub.language}
          setLanguage={hub.setLanguage}
          account={hub.currentAccount}
          hubState={hub.hubState}
          loading={hub.loading}
          loadHub={hub.loadHub}
          tab={hub.tab}
          setTab={hub.setTab}
          progressMap={hub.progressMap}
          openDrawer={hub.openDrawer}
          setOpenDrawer={hub.setOpenDrawer}
          motion={motion}
          setMotion={hub.setMotion}
          actions={actions}
          onUninstall={hub.setUninstallCandidate}
          onReportBug={hub.setBugTarget}
          banner={banner}
          settings={settings}
        />
      </ScreensHeld.Provider>
      <UninstallDialog
        product={hub.uninstallCandidate}
        language={hub.language}
        onCancel={() => hub.setUninstallCandidate(null)}
        onConfirm={actions.uninstallProduct}
      />
      <HubBugDialog hub={hub} />
      {toast && (
        <div className={toast.bad ? 'toast glass bad' : 'toast glass'} onClick={clearToast} role="status">
          <span className={toast.bad ? 'led clip' : 'led ok'} />
          <span className="toast-text">{toast.text}</span>
        </div>
      )}
    </div>
  );
}
