import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { keepFocusThroughDisabling } from './lib/focus.js';
import './styles/index.css';

// The weights the sign-in and welcome cards draw. Each has a Latin and a Vietnamese file with no
// character range, so the web view fetches a weight's second file only after a round of layout
// found a glyph missing in the first. Both files of each are asked for at once instead (the main
// screen's light weight loads when it is drawn).
const WEIGHTS = new Set(['Inter 400', 'Inter 600', 'Inter 700', 'Inter 800', 'Inter Tight 800', 'Inter Tight 900']);

function loadFonts() {
  document.fonts?.forEach((face) => {
    if (WEIGHTS.has(`${face.family.replace(/"/g, '')} ${face.weight}`)) face.load().catch(() => {});
  });
}

keepFocusThroughDisabling();
createRoot(document.getElementById('root')).render(<App />);
// After the splash's frame is out, so that decoding them does not hold it back.
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(loadFonts, 0)));
