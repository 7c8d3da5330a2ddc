// The white logo beside the card's title and an optional line under it.
export default function BrandHeader({ title, subtitle }) {
  return (
    <div className="wc-brand">
      <img src="/brand/logo-trang-hub.svg" alt="Morvain Audio" />
      <div className="wc-brand-text">
        <h1>{title}</h1>
        {subtitle && <p>{subtitle}</p>}
      </div>
    </div>
  );
}
