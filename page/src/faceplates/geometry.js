// Which screen a unit shows: the first row that applies.
const SCREEN_RULES = [
  { kind: 'grs', ids: ['kvo-glimra'], icons: ['bus'] },
  { kind: 'vocal', ids: ['kvo-vossel'], icons: ['vocal', 'eq'] },
  { kind: 'meter', ids: ['kvo-tamrik'], icons: ['meter'] },
  { kind: 'tracks', ids: ['pellow'], icons: [] },
  { kind: 'degrees', ids: ['nadrel'], icons: [] },
];

export function screenKind(id, icon) {
  const rule = SCREEN_RULES.find((r) => r.ids.includes(id) || r.icons.includes(icon));
  return rule ? rule.kind : 'blank-screen';
}

// Numbers behind the unit screens: the gain-reduction keyframes, the loudness needle's scale and the
// per-bar timings. Plain data, so the drawings stay thin and the numbers can be checked in tables.

export const GR_SEGMENTS = 14;
export const GR_RED_FROM = 11; // the last three segments are red
export const GR_CYCLE_S = 2.7;
export const GR_LEVELS = [3, 6, 8, 6, 4, 3, 2, 5, 9, 7, 5, 3, 2, 6, 8, 5, 3, 2];
export const GR_STILL_LIT = 4;
export const GR_UNLIT_OPACITY = 0.12;
export const GR_SCALE = ['0', '-2', '-4', '-6', '-8', '-12'];

// Keyframe stops of segment `position`: one at every step of the cycle, then the first level again at 100 %.
export function grKeyframes(position) {
  const steps = GR_LEVELS.length;
  const stops = GR_LEVELS.map((level, step) => ({
    percent: ((step * 100) / steps).toFixed(2),
    lit: position < level,
  }));
  stops.push({ percent: (100).toFixed(2), lit: position < GR_LEVELS[0] });
  return stops;
}

// The style text placed in every gain-reduction screen: one stepped animation per segment position.
export function grStyleText() {
  let text = '';
  for (let position = 0; position < GR_SEGMENTS; position += 1) {
    const stops = grKeyframes(position)
      .map((stop) => `${stop.percent}%{opacity:${stop.lit ? 1 : GR_UNLIT_OPACITY}}`)
      .join('');
    text += `@keyframes gr${position}{${stops}}`;
    text += `.gr-meter i:nth-child(${position + 1}){animation:gr${position} ${GR_CYCLE_S}s step-end infinite}`;
  }
  return text;
}

// The needle's meter: everything turns about a pivot far below the visible drawing.
export const NEEDLE_W = 240;
export const NEEDLE_H = 44;
export const PIVOT = { x: 120, y: 246 };
export const ARC_R = 220;
export const NUMBER_R = 233;
export const SCALE_MIN_DEG = -22;
export const SCALE_SPAN_DEG = 44;
export const SCALE_VALUES = [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3];

// Angle (degrees, 0 straight up, positive to the right) of the scale value `v` in LU.
export function needleAngle(v) {
  const top = 10 ** (3 / 20) - 0.1;
  return SCALE_MIN_DEG + (SCALE_SPAN_DEG * (10 ** (v / 20) - 0.1)) / top;
}

// The point at angle `deg` and radius `r` around the pivot.
export function polar(deg, r) {
  const a = (deg * Math.PI) / 180;
  return { x: PIVOT.x + r * Math.sin(a), y: PIVOT.y - r * Math.cos(a) };
}

export const NEEDLE_ZERO_DEG = needleAngle(0);
export const NEEDLE_STILL_DEG = NEEDLE_ZERO_DEG - 6;
export const NEEDLE_CYCLE_S = 3.6;
export const NEEDLE_SWING = [
  { at: 0, offset: -14 },
  { at: 0.18, offset: -2 },
  { at: 0.34, offset: -9 },
  { at: 0.5, offset: 5 },
  { at: 0.66, offset: -4 },
  { at: 0.82, offset: -1 },
  { at: 1, offset: -14 },
];
export const NEEDLE_EASE = '0.3 0 0.4 1';

// Values of the needle's rotation animation, as the vector drawing's animation wants them.
export function needleSwing() {
  const fmt = (n) => Number(n.toFixed(3));
  return {
    values: NEEDLE_SWING.map((s) => `${fmt(NEEDLE_ZERO_DEG + s.offset)} ${PIVOT.x} ${PIVOT.y}`).join(';'),
    keyTimes: NEEDLE_SWING.map((s) => s.at).join(';'),
    keySplines: NEEDLE_SWING.slice(1).map(() => NEEDLE_EASE).join(';'),
  };
}

// Vocal equaliser: the curve's two forms (bell lowered, shelf lifted) and its filter nodes.
export const EQ_FORMS = [
  'M0 40 C34 40 46 16 70 16 C94 16 102 37 130 38 C160 39 176 34 210 30 C232 27 244 20 260 18',
  'M0 40 C34 40 46 26 70 26 C94 26 102 37 130 38 C160 39 176 34 210 30 C232 27 244 16 260 14',
];
export const EQ_AREA_CLOSE = ' V64 H0 Z';
export const EQ_CYCLE_S = 2.4;
export const EQ_EASE = '0.4 0 0.6 1';
export const EQ_NODE = { x: 70, y: 16, r: 6.5, drop: 10 };
export const EQ_RING = { x: 244, y: 18, r: 4.5 };
export const EQ_GRID = { rows: [16, 32, 48], columns: [52, 104, 156, 208] };

// Vocal equaliser spectrum: 40 bars breathing out of step.
export const SPEC_BARS = 40;
export const SPEC_CYCLE_S = 1.9;
export function specBarX(k) {
  return 6.5 * k + 1;
}
export function specBarDelay(k) {
  return -Number(((0.37 * k) % SPEC_CYCLE_S).toFixed(2));
}

// Multitrack bars: each its own speed and phase.
export const TRACK_HEIGHTS = [
  14, 22, 18, 26, 12, 20, 28, 16, 24, 10, 22, 18, 26, 14, 20, 24, 12, 18, 28, 16, 22, 20, 14, 24, 18, 12, 22, 16,
];
export const TRACK_HOT = [6, 18];
export function trackDuration(i) {
  return Number((0.9 + ((7 * i) % 9) / 10).toFixed(2));
}
export function trackDelay(i) {
  return -Number(((0.29 * i) % 1.3).toFixed(2));
}

// Chord loop: four boxes lit in turn for a quarter of the cycle each.
export const CHORDS = ['I', 'V', 'vi', 'IV'];
export const CHORD_CYCLE_S = 2.4;
export function chordDelay(j) {
  return Number(((CHORD_CYCLE_S / CHORDS.length) * j).toFixed(2));
}
