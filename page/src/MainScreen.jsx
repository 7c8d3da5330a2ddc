import './styles/main.css';

// The main screen: the wall, the rack on it, and above them the dialogs and the message strip.
export default function MainScreen({ hub }) {
  const { motion, toast, clearToast } = hub;
  return (
    <div className={motion ? 'hub wall' : 'hub wall no-motion'}>
      <div className="rack rack-placeholder" />
      {/* the uninstall confirmation (when hub.uninstallCandidate) */}
      {/* the bug-report dialog (when hub.bugTarget) */}
      {toast && (
        <div className={toast.bad ? 'toast glass bad' : 'toast glass'} onClick={clearToast} role="status">
          <span className={toast.bad ? 'led clip' : 'led ok'} />
          <span className="toast-text">{toast.text}</span>
        </div>
      )}
    </div>
  );
}
