import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import './styles/index.css';

// The weights the page draws. Each has a Latin and a Vietnamese file with no character range, so
// the web view fetches a weight's second file only after a round of layout found a glyph missing
// in the first. Once the splash is on screen, both files of every weight are asked for at once.
const WEIGHTS = new Set(['Inter 300', 'Inter 400', 'Inter 600', 'Inter 700', 'Inter 800', 'Inter Tight 800',
  'Inter Tight 900']);

function loadFonts() {
  document.fonts?.forEach((face) => {
    if (WEIGHTS.has(`${face.family.replace(/"/g, '')} ${face.weight}`)) face.load().catch(() => {});
  });
}

createRoot(document.getElementById('root')).render(<App />);
requestAnimationFrame(() => setTimeout(loadFonts, 0));
