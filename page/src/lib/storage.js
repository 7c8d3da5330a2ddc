// The page's three local-storage keys and the rules read from them at start.

export const LANG_KEY = 'kvo-hub-lang';
export const MOTION_KEY = 'kvo-hub-motion';
export const PROFILE_PENDING_KEY = 'kvo-hub-profile-pending';

// The web view's local storage, or a stand-in that keeps nothing when it is not reachable.
export function pageStorage() {
  try {
    if (globalThis.localStorage) return globalThis.localStorage;
  } catch {
    // storage refused: run without it
  }
  return { getItem: () => null, setItem() {}, removeItem() {} };
}

function read(storage, key) {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function write(storage, key, value) {
  try {
    storage.setItem(key, value);
  } catch {
    // a full or refused storage only loses the remembered value
  }
}

export function remove(storage, key) {
  try {
    storage.removeItem(key);
  } catch {
    // as above
  }
}

// Language, first run and motion as they stand at start.
export function readStartup(storage) {
  const lang = read(storage, LANG_KEY);
  const firstRun = lang === null || lang === '';
  return {
    language: lang === 'en' ? 'en' : 'vi',
    firstRun,
    motion: read(storage, MOTION_KEY) !== 'off',
  };
}

export function profileJson(profile) {
  return JSON.stringify({
    job: profile.job ?? '',
    source: profile.source ?? '',
    studio_clients: profile.studio_clients ?? '',
  });
}

// The stored pending answers: {answers} to send again, {drop: true} to remove, or {} for nothing.
// Only an object whose three answers are strings (or missing, read as empty) is sent.
export function readPendingProfile(storage) {
  const text = read(storage, PROFILE_PENDING_KEY);
  if (text === null || text === '') return {};
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { drop: true };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { drop: true };
  const answers = {};
  for (const key of ['job', 'source', 'studio_clients']) {
    const answer = value[key];
    if (answer === undefined) answers[key] = '';
    else if (typeof answer === 'string') answers[key] = answer;
    else return { drop: true };
  }
  return { answers };
}
