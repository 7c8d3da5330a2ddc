// Puts the stored choices in place. When any differed the page reloads with them and the answer is
// true: the probe stops there and runs again in the reloaded page.
function storeChoices(want) {
  let changed = false;
  for (const key of Object.keys(want)) {
    if (localStorage.getItem(key) !== want[key]) {
      localStorage.setItem(key, want[key]);
      changed = true;
    }
  }
  if (changed) location.reload();
  return changed;
}
