// The small screen of a product unit, chosen by id and icon.
export default function PanelArt({ id, icon, motion, en }) {
  return <div className="panel-art" aria-hidden="true" />;
}
