// Faceplate tones of the listed units, so that neighbouring plates differ.

export const TONES = ['silver', 'cream', 'slate', 'oxblood', 'green', 'black'];
const DARK_TONES = new Set(['slate', 'oxblood', 'green', 'black']);

const FIXED_TONES = {
  'kvo-glimra': 'silver',
  'kvo-vossel': 'cream',
  'kvo-tamrik': 'black',
  pellow: 'slate',
  nadrel: 'oxblood',
};

const fixedTone = (id) => (Object.hasOwn(FIXED_TONES, id) ? FIXED_TONES[id] : undefined);

export function isDarkTone(tone) {
  return DARK_TONES.has(tone);
}

// One tone per id, in display order: a unit keeps its own fixed tone unless the unit before it
// has that tone, and never takes the fixed tone of the unit after it.
export function assignTones(ids) {
  const tones = [];
  for (let i = 0; i < ids.length; i += 1) {
    const previous = i > 0 ? tones[i - 1] : undefined;
    const own = fixedTone(ids[i]);
    const next = i + 1 < ids.length ? fixedTone(ids[i + 1]) : undefined;
    if (own !== undefined && own !== previous) {
      tones.push(own);
      continue;
    }
    const free = TONES.find((tone) => tone !== previous && tone !== next && tone !== own);
    tones.push(free ?? 'silver');
  }
  return tones;
}
