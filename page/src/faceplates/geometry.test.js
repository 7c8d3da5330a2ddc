import { describe, expect, it } from 'vitest';
import {
  GR_LEVELS,
  GR_SEGMENTS,
  NEEDLE_STILL_DEG,
  NEEDLE_ZERO_DEG,
  chordDelay,
  grKeyframes,
  grStyleText,
  needleAngle,
  needleSwing,
  polar,
  screenKind,
  specBarDelay,
  trackDelay,
  trackDuration,
} from './geometry.js';

describe('gain-reduction keyframes', () => {
  it('has a stop at every eighteenth of the cycle, two decimals, and 100 % again', () => {
    const percents = grKeyframes(0).map((s) => s.percent);
    expect(percents).toEqual([
      '0.00', '5.56', '11.11', '16.67', '22.22', '27.78', '33.33', '38.89', '44.44',
      '50.00', '55.56', '61.11', '66.67', '72.22', '77.78', '83.33', '88.89', '94.44', '100.00',
    ]);
  });

  // Lit steps per position: lit while the position is below the level of the step.
  it.each([
    [0, '1111111111111111111'],
    [2, '1111110111110111101'],
    [3, '0111100111100111000'],
    [5, '0111000011000110000'],
    [7, '0010000010000010000'],
    [8, '0000000010000000000'],
    [9, '0000000000000000000'],
    [13, '0000000000000000000'],
  ])('position %i lights %s', (position, pattern) => {
    expect(grKeyframes(position).map((s) => (s.lit ? '1' : '0')).join('')).toBe(pattern);
  });

  it('never lights more than nine segments, and the last stop repeats the first', () => {
    expect(Math.max(...GR_LEVELS)).toBe(9);
    for (let p = 0; p < GR_SEGMENTS; p += 1) {
      const stops = grKeyframes(p);
      expect(stops.at(-1).lit).toBe(stops[0].lit);
    }
  });

  it('writes one stepped animation per segment position', () => {
    const text = grStyleText();
    expect(text.match(/@keyframes gr\d+\{/g)).toHaveLength(GR_SEGMENTS);
    expect(text).toContain('@keyframes gr3{0.00%{opacity:0.12}5.56%{opacity:1}');
    expect(text).toContain('.gr-meter i:nth-child(14){animation:gr13 2.7s step-end infinite}');
  });
});

describe('loudness needle', () => {
  it.each([
    [-20, -22],
    [0, 8.17],
    [3, 22],
    [-10, -14.75],
    [-1, 4.52],
    [1, 12.26],
  ])('scale value %d lies at %f degrees', (value, degrees) => {
    expect(needleAngle(value)).toBeCloseTo(degrees, 2);
  });

  it('rises with the value', () => {
    const angles = [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3].map(needleAngle);
    expect(angles).toEqual([...angles].sort((a, b) => a - b));
  });

  it('stands still six degrees left of 0 LU', () => {
    expect(NEEDLE_STILL_DEG).toBeCloseTo(2.17, 2);
    expect(NEEDLE_ZERO_DEG - NEEDLE_STILL_DEG).toBeCloseTo(6, 10);
  });

  it.each([
    [0, 220, 120, 26],
    [90, 100, 220, 246],
    [-22, 220, 37.59, 42.02],
  ])('polar(%f, %f) is (%f, %f) about the pivot (120, 246)', (deg, r, x, y) => {
    const p = polar(deg, r);
    expect(p.x).toBeCloseTo(x, 2);
    expect(p.y).toBeCloseTo(y, 2);
  });

  it('swings through 0 LU plus -14, -2, -9, +5, -4, -1, -14 degrees', () => {
    const swing = needleSwing();
    const angles = swing.values.split(';').map((v) => Number(v.split(' ')[0]) - NEEDLE_ZERO_DEG);
    angles.forEach((a, i) => expect(a).toBeCloseTo([-14, -2, -9, 5, -4, -1, -14][i], 2));
    expect(swing.values.split(';')[0].endsWith(' 120 246')).toBe(true);
    expect(swing.keyTimes).toBe('0;0.18;0.34;0.5;0.66;0.82;1');
    expect(swing.keySplines.split(';')).toHaveLength(6);
  });
});

describe('bar timings', () => {
  it.each([
    [0, 0.9, -0, -0, 0],
    [1, 1.6, -0.29, -0.37, 0.6],
    [2, 1.4, -0.58, -0.74, 1.2],
    [3, 1.2, -0.87, -1.11, 1.8],
    [5, 1.7, -0.15, -1.85, null],
    [9, 0.9, -0.01, -1.43, null],
  ])('bar %i: track %fs from %fs, spectrum from %fs, chord from %s', (i, duration, delay, spec, chord) => {
    expect(trackDuration(i)).toBeCloseTo(duration, 10);
    expect(trackDelay(i)).toBeCloseTo(delay, 10);
    expect(specBarDelay(i)).toBeCloseTo(spec, 10);
    if (chord !== null) expect(chordDelay(i)).toBeCloseTo(chord, 10);
  });
});

describe('screenKind', () => {
  it.each([
    ['kvo-glimra', 'plugin', 'grs'],
    ['other', 'bus', 'grs'],
    ['kvo-vossel', '', 'vocal'],
    ['other', 'vocal', 'vocal'],
    ['other', 'eq', 'vocal'],
    ['kvo-tamrik', 'eq', 'vocal'],
    ['kvo-tamrik', 'plugin', 'meter'],
    ['other', 'meter', 'meter'],
    ['pellow', 'app', 'tracks'],
    ['nadrel', 'app', 'degrees'],
    ['kvo-glimra', 'meter', 'grs'],
    ['some-app', 'app', 'blank-screen'],
    ['', undefined, 'blank-screen'],
  ])('id %j with icon %j shows %s', (id, icon, kind) => {
    expect(screenKind(id, icon)).toBe(kind);
  });
});
