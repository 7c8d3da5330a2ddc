// A full-height column that centres the card; with `side`, a second, wider column beside it.
export default function WelcomeCard({ side, children }) {
  return (
    <div className="drop-screen">
      <div className={side ? 'welcome-card two' : 'welcome-card'}>
        <div className="wc-main">{children}</div>
        {side && <div className="wc-side">{side}</div>}
      </div>
    </div>
  );
}
