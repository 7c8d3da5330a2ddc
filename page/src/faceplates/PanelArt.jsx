import { useContext, useEffect, useRef, useState } from 'react';
import './panel-art.css';
import { ScreensHeld, useWindowUnseen } from './held.js';
import {
  ARC_R,
  CHORDS,
  EQ_AREA_CLOSE,
  EQ_CYCLE_S,
  EQ_EASE,
  EQ_FORMS,
  EQ_GRID,
  EQ_NODE,
  EQ_RING,
  GR_RED_FROM,
  GR_SCALE,
  GR_SEGMENTS,
  NEEDLE_CYCLE_S,
  NEEDLE_H,
  NEEDLE_STILL_DEG,
  NEEDLE_W,
  NEEDLE_ZERO_DEG,
  NUMBER_R,
  PIVOT,
  SCALE_MIN_DEG,
  SCALE_SPAN_DEG,
  SCALE_VALUES,
  SPEC_BARS,
  TRACK_HEIGHTS,
  TRACK_HOT,
  chordDelay,
  grStyleText,
  needleAngle,
  needleSwing,
  polar,
  screenKind,
  specBarDelay,
  specBarX,
  trackDelay,
  trackDuration,
} from './geometry.js';

// Built once for the whole page, not per unit.
const GR_STYLE = grStyleText();
const SWING = needleSwing();
const REDUCED = '(prefers-reduced-motion: reduce)';

// The system's reduced-motion wish: the vector movements are left out then, like the stylesheet ones.
function useReducedMotion() {
  const query = typeof window !== 'undefined' && window.matchMedia ? window.matchMedia(REDUCED) : null;
  const [reduced, setReduced] = useState(query ? query.matches : false);
  useEffect(() => {
    if (!query) return undefined;
    const changed = () => setReduced(query.matches);
    query.addEventListener('change', changed);
    return () => query.removeEventListener('change', changed);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return reduced;
}

function Head({ label, reading, tone }) {
  return (
    <div className="t-head">
      <span>{label}</span>
      <span className={tone}>{reading}</span>
    </div>
  );
}

function GainReduction() {
  return (
    <div className="screen grs">
      <style>{GR_STYLE}</style>
      <Head label="GLUE · GAIN REDUCTION" reading="dB" tone="hot" />
      <div className="gr-meter">
        {Array.from({ length: GR_SEGMENTS }, (_, i) => (
          <i key={i} className={i >= GR_RED_FROM ? 'red' : undefined} />
        ))}
      </div>
      <div className="gr-scale">
        {GR_SCALE.map((mark) => (
          <span key={mark}>{mark}</span>
        ))}
      </div>
    </div>
  );
}

const fmt = (n) => Number(n.toFixed(2));
const spline = (n) => Array.from({ length: n }, () => EQ_EASE).join(';');

function Vocal({ moving }) {
  const swap = (close = '') => `${EQ_FORMS[0]}${close};${EQ_FORMS[1]}${close};${EQ_FORMS[0]}${close}`;
  const move = { dur: `${EQ_CYCLE_S}s`, repeatCount: 'indefinite', calcMode: 'spline', keyTimes: '0;0.5;1', keySplines: spline(2) };
  return (
    <div className="screen vocal">
      <svg viewBox="0 0 260 64" width="260" height="64">
        <g className="grid">
          {EQ_GRID.rows.map((y) => (
            <line key={`r${y}`} x1="0" x2="260" y1={y + 0.5} y2={y + 0.5} />
          ))}
          {EQ_GRID.columns.map((x) => (
            <line key={`c${x}`} y1="0" y2="64" x1={x + 0.5} x2={x + 0.5} />
          ))}
        </g>
        <g className="spec">
          {Array.from({ length: SPEC_BARS }, (_, k) => (
            <rect key={k} x={specBarX(k)} y="0" width="4" height="64" style={{ animationDelay: `${specBarDelay(k)}s` }} />
          ))}
        </g>
        <path key={`area${moving}`} className="eq-area" d={EQ_FORMS[0] + EQ_AREA_CLOSE}>
          {moving && <animate attributeName="d" values={swap(EQ_AREA_CLOSE)} {...move} />}
        </path>
        <path key={`curve${moving}`} className="eq-curve" d={EQ_FORMS[0]}>
          {moving && <animate attributeName="d" values={swap()} {...move} />}
        </path>
        <g key={`node${moving}`} className="eq-node">
          {moving && (
            <animateTransform attributeName="transform" type="translate" values={`0 0;0 ${EQ_NODE.drop};0 0`} {...move} />
          )}
          <circle cx={EQ_NODE.x} cy={EQ_NODE.y} r={EQ_NODE.r} />
          <text x={EQ_NODE.x} y={EQ_NODE.y} textAnchor="middle" dominantBaseline="central">
            L
          </text>
        </g>
        <circle className="eq-ring" cx={EQ_RING.x} cy={EQ_RING.y} r={EQ_RING.r} />
      </svg>
    </div>
  );
}

function arcPath(from, to, r) {
  const a = polar(from, r);
  const b = polar(to, r);
  return `M${fmt(a.x)} ${fmt(a.y)} A${r} ${r} 0 0 1 ${fmt(b.x)} ${fmt(b.y)}`;
}

function Needle({ moving }) {
  const top = SCALE_MIN_DEG + SCALE_SPAN_DEG;
  return (
    <div className="screen meter">
      <Head label="MOMENTARY · LU" reading="−14.0 LUFS" tone="ok" />
      <svg viewBox={`0 0 ${NEEDLE_W} ${NEEDLE_H}`} width={NEEDLE_W} height={NEEDLE_H}>
        <path className="arc" d={arcPath(SCALE_MIN_DEG, top, ARC_R)} />
        <path className="arc-red" d={arcPath(NEEDLE_ZERO_DEG, top, ARC_R)} />
        {SCALE_VALUES.map((v) => {
          const deg = needleAngle(v);
          const major = v === 0;
          const a = polar(deg, ARC_R);
          const b = polar(deg, ARC_R + (major ? 7 : 5));
          const n = polar(deg, NUMBER_R);
          const tone = v > 0 ? 'pos' : undefined;
          return (
            <g key={v} className={tone}>
              <line className="tick" x1={fmt(a.x)} y1={fmt(a.y)} x2={fmt(b.x)} y2={fmt(b.y)} strokeWidth={major ? 2 : 1.2} />
              <text
                x={fmt(n.x)}
                y={fmt(n.y)}
                transform={`rotate(${fmt(deg)} ${fmt(n.x)} ${fmt(n.y)})`}
                textAnchor="middle"
                dominantBaseline="central"
              >
                {Math.abs(v)}
              </text>
            </g>
          );
        })}
        <line
          key={`needle${moving}`}
          className="needle"
          x1={PIVOT.x}
          y1={PIVOT.y}
          x2={PIVOT.x}
          y2="22"
          transform={`rotate(${fmt(NEEDLE_STILL_DEG)} ${PIVOT.x} ${PIVOT.y})`}
        >
          {moving && (
            <animateTransform
              attributeName="transform"
              type="rotate"
              dur={`${NEEDLE_CYCLE_S}s`}
              repeatCount="indefinite"
              calcMode="spline"
              values={SWING.values}
              keyTimes={SWING.keyTimes}
              keySplines={SWING.keySplines}
            />
          )}
        </line>
      </svg>
    </div>
  );
}

function Tracks() {
  return (
    <div className="screen tracks">
      <Head label="MULTITRACK" reading="READY" tone="ok" />
      <div className="t-bars">
        {TRACK_HEIGHTS.map((h, i) => (
          <i
            key={i}
            className={TRACK_HOT.includes(i) ? 'hot' : undefined}
            style={{ height: `${h}px`, animationDuration: `${trackDuration(i)}s`, animationDelay: `${trackDelay(i)}s` }}
          />
        ))}
      </div>
    </div>
  );
}

function Degrees({ en }) {
  return (
    <div className="screen degrees">
      <Head label={en ? 'CHORD LOOP' : 'VÒNG HỢP ÂM'} reading="♩ = 92" tone="hot" />
      <div className="deg">
        {CHORDS.map((chord, j) => (
          <span key={chord}>
            {chord}
            <b style={{ animationDelay: `${chordDelay(j)}s` }}>{chord}</b>
          </span>
        ))}
      </div>
    </div>
  );
}

// The small screen of a product unit, chosen by id and icon.
export default function PanelArt({ id, icon, motion, en }) {
  const reduced = useReducedMotion();
  const moving = Boolean(motion) && !reduced;
  const kind = screenKind(id, icon);
  // The vector drawings' movements stop in place while held or unseen (the stylesheet's:
  // panel-art.css and index.css).
  const unseen = useWindowUnseen();
  const held = useContext(ScreensHeld) || unseen;
  const art = useRef(null);
  useEffect(() => {
    for (const svg of art.current?.querySelectorAll('svg') ?? []) {
      if (held) svg.pauseAnimations?.();
      else svg.unpauseAnimations?.();
    }
  }, [held, kind, moving]);
  let screen;
  if (kind === 'grs') screen = <GainReduction />;
  else if (kind === 'vocal') screen = <Vocal moving={moving} />;
  else if (kind === 'meter') screen = <Needle moving={moving} />;
  else if (kind === 'tracks') screen = <Tracks />;
  else if (kind === 'degrees') screen = <Degrees en={en} />;
  else screen = <div className="screen blank-screen" />;
  return (
    <div className="panel-art" aria-hidden="true" ref={art}>
      {screen}
    </div>
  );
}
