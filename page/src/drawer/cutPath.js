// A long install path is cut at its start: "…" and as much of its end as fits, so that the last
// folders and the file name stay. The page cuts the text itself, from measured widths, because
// `direction: rtl` with `text-overflow: ellipsis` is drawn differently by WebKitGTK and Chromium.

export const ELLIPSIS = '…';

// The text's characters as the reader sees them (a base letter and its marks stay together, as in
// the decomposed names macOS keeps on disk), so that a cut never splits one.
export function graphemes(text) {
  if (typeof Intl !== 'undefined' && Intl.Segmenter) {
    return Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (s) => s.segment);
  }
  return Array.from(text);
}

// The texts whose drawn widths `cutStart` needs, in the order of `widths.cuts`: "…" followed by the
// last one, two, … of `parts`.
export function cutTexts(parts, count = parts.length) {
  const texts = [];
  let end = '';
  for (let kept = 1; kept <= Math.min(count, parts.length); kept += 1) {
    end = parts[parts.length - kept] + end;
    texts.push(ELLIPSIS + end);
  }
  return texts;
}

// `parts`: the path's graphemes. `widths`: as drawn in the box's font, `whole` of the path, `ellipsis`
// of "…" alone, and `cuts[k - 1]` of "…" followed by the last k parts (texts measured whole, since
// kerning and rounding make a text's width more or less than the sum of its characters'; the list
// may stop once a cut is wider than any box). `available`: the width of the box.
// The whole path when it fits; else "…" and the longest end of the path that fits beside it (only
// the end of the file name when the box is narrower than that); "…" alone when no character fits
// beside it, nothing when not even "…" fits.
export function cutStart(parts, widths, available) {
  if (widths.whole <= available) return parts.join('');
  if (widths.ellipsis > available) return '';
  let kept = 0;
  while (kept < widths.cuts.length && widths.cuts[kept] <= available) kept += 1;
  return ELLIPSIS + parts.slice(parts.length - kept).join('');
}
