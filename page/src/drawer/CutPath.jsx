import { useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { ELLIPSIS, cutStart, cutTexts, graphemes } from './cutPath.js';

// Texts measured in one go; a longer path takes more rounds, each twice as many.
const FIRST_ROUND = 64;

// The widths `cutStart` needs, in the font of `el`: the texts are laid out in a hidden probe inside
// the element (same font, features and spacing as the drawn text), one a line, read, taken out.
// Each text is measured whole: in WebKitGTK a text's width is not the sum of its characters' boxes.
// Cut texts are measured until one is wider than `reach`.
function measure(el, parts, reach) {
  const probe = document.createElement('span');
  probe.className = 'path-probe';
  const line = (text) => {
    const node = probe.appendChild(document.createElement('span'));
    node.textContent = text;
    return node;
  };
  const width = (node) => node.getBoundingClientRect().width;
  el.appendChild(probe);
  try {
    const wholeLine = line(parts.join(''));
    const ellipsisLine = line(ELLIPSIS);
    const cuts = [];
    let round = FIRST_ROUND;
    for (;;) {
      const lines = cutTexts(parts, cuts.length + round).slice(cuts.length).map(line);
      cuts.push(...lines.map(width));
      if (cuts.length === parts.length || cuts[cuts.length - 1] > reach) break;
      round *= 2;
    }
    return { whole: width(wholeLine), ellipsis: width(ellipsisLine), cuts };
  } finally {
    probe.remove();
  }
}

// A path drawn whole when it fits its box, else cut at its start with "…"; the whole path is the
// tooltip. Measured when the path changes or a web font comes in; cut again when the box resizes.
export default function CutPath({ path, className }) {
  const ref = useRef(null);
  const [metrics, setMetrics] = useState(null);
  const [available, setAvailable] = useState(null);

  useLayoutEffect(() => {
    const el = ref.current;
    const parts = graphemes(path);
    // No box is wider than the window, nor the window than twice the screen.
    const update = () =>
      setMetrics({ path, parts, widths: measure(el, parts, 2 * Math.max(window.screen?.width ?? 0, window.innerWidth)) });
    update();
    const fonts = document.fonts;
    fonts?.addEventListener('loadingdone', update);
    return () => fonts?.removeEventListener('loadingdone', update);
  }, [path]);

  useLayoutEffect(() => {
    const el = ref.current;
    setAvailable(el.getBoundingClientRect().width);
    // Before the frame is drawn, so that a resized window never shows a stale cut.
    const observer = new ResizeObserver(([entry]) => flushSync(() => setAvailable(entry.contentRect.width)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const shown =
    metrics?.path === path && available != null
      ? cutStart(metrics.parts, metrics.widths, available)
      : path;
  return (
    <span ref={ref} className={className} dir="ltr" title={path}>
      {shown}
    </span>
  );
}
