import './plates.css';

// One rack ear at either end of a unit; `single` shows only the upper hole (one-unit plates).
export default function RackEar({ side = 'start', single = false }) {
  return (
    <div className={`ear ${side === 'end' ? 'end' : 'start'}${single ? ' single' : ''}`} aria-hidden="true">
      <span className="hole">
        <i />
      </span>
      {!single && (
        <span className="hole">
          <i />
        </span>
      )}
    </div>
  );
}
