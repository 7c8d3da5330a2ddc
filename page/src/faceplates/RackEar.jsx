// One rack ear at either end of a unit; `single` shows only the upper hole (one-unit plates).
export default function RackEar({ side = 'start', single = false }) {
  return <div className={`ear ear-${side}${single ? ' single' : ''}`} aria-hidden="true" />;
}
