import { describe, expect, it } from 'vitest';
import { cutStart, cutTexts, graphemes } from './cutPath.js';

// Widths in a made-up font: every character 1 wide except "W" (3) and "…" (2).
const widthOf = (text) => graphemes(text).reduce((sum, part) => sum + (part === 'W' ? 3 : part === '…' ? 2 : 1), 0);
const measured = (parts) => ({
  whole: widthOf(parts.join('')),
  ellipsis: widthOf('…'),
  cuts: cutTexts(parts).map(widthOf),
});
const cut = (text, available) => {
  const parts = graphemes(text);
  return cutStart(parts, measured(parts), available);
};

describe('cutStart', () => {
  it.each([
    ['a path that fits with room is whole', '/L/VST3/K.vst3', 40, '/L/VST3/K.vst3'],
    ['a path exactly as wide as the box is whole', '/L/VST3/K.vst3', 14, '/L/VST3/K.vst3'],
    ['one unit too narrow: "…" replaces the first three', '/L/VST3/K.vst3', 13, '…VST3/K.vst3'],
    ['the last folder and the file name kept', '/Library/Audio/VST3/K.vst3', 14, '…/VST3/K.vst3'],
    ['only the file name', '/Library/Audio/VST3/K.vst3', 8, '…K.vst3'],
    ['the file name alone does not fit: the end of it', '/Library/Audio/VST3/KVO Tamrik.component', 11, '…component'],
    ['a wide character that would not fit whole is left out', '/a/Wbc', 5, '…bc'],
    ['a wide character that fits whole is kept', '/a/Wbc', 7, '…Wbc'],
    ['no character fits beside "…"', '/abc', 2, '…'],
    ['not even "…" fits', '/abc', 1, ''],
    ['an empty path', '', 0, ''],
  ])('%s', (_, text, available, shown) => {
    expect(cut(text, available)).toBe(shown);
  });

  it.each([
    ['a letter with its combining mark (as macOS stores names)', '/Bản E\u0302.vst3', 8, '…E\u0302.vst3'],
    ['a letter with its combining mark left out whole', '/Bản E\u0302.vst3', 7, '….vst3'],
    ['a joined emoji sequence', '/a/\u{1F469}\u200D\u{1F4BB}.x', 5, '…\u{1F469}\u200D\u{1F4BB}.x'],
  ])('never splits a character: %s', (_, text, available, shown) => {
    expect(cut(text, available)).toBe(shown);
  });

  // The widths of the texts as drawn decide, not sums of their characters: "…" followed by "T"
  // kerns closer than "…" and "/" alone would suggest.
  const parts = ['/', 'a', '/', 'T', 'o'];
  const kerned = { whole: 6.4, ellipsis: 3, cuts: [4.2, 5.1, 6.3, 7.5, 8.6] };
  it.each([
    [6.4, '/a/To'],
    [6.39, '…/To'],
    [5.1, '…To'],
    [5.09, '…o'],
    [4.2, '…o'],
    [4.19, '…'],
    [3, '…'],
    [2.99, ''],
  ])('measured widths, a box %s wide: %s', (available, shown) => {
    expect(cutStart(parts, kerned, available)).toBe(shown);
  });

  it('keeps no more of the end than was measured', () => {
    const long = graphemes(`/${'W'.repeat(50)}.vst3`);
    const widths = { ...measured(long), cuts: measured(long).cuts.slice(0, 8) };
    expect(cutStart(long, widths, 1000)).toBe(long.join(''));
    expect(cutStart(long, widths, 100)).toBe('…WWW.vst3');
  });
});

describe('cutTexts', () => {
  it.each([
    [['/', 'a', 'b'], undefined, ['…b', '…ab', '…/ab']],
    [['/', 'a', 'b'], 2, ['…b', '…ab']],
    [['/', 'a', 'b'], 5, ['…b', '…ab', '…/ab']],
    [['x', 'E\u0302'], undefined, ['…E\u0302', '…xE\u0302']],
    [[], undefined, []],
  ])('of %j, %s of them', (parts, count, texts) => {
    expect(cutTexts(parts, count)).toEqual(texts);
  });
});
