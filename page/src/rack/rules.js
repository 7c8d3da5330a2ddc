// What the rack shows, worked out from the root state. Pure: every function takes the language
// ("vi" or "en") where it writes a text.
import { pick, pickText } from '../lib/text.js';

export const TABS = ['all', 'plugin', 'app', 'soon'];
export const RACK_MIN_UNITS = 5;
export const METER_SEGMENTS = 36;
const CLIP_INDEX = METER_SEGMENTS - 1;
const HOT_FROM = 27; // three quarters of the meter
const LIT_BEFORE_DONE = METER_SEGMENTS - 1; // the clip segment lights only when done

const tr = (language, vi, en) => pick(language, vi, en);

const BUSY_PHASES = new Set(['download', 'install']);
const METER_PHASES = new Set(['download', 'install', 'done']);

// An entry marked `rescanning` (the page's own "done" entry whose rescan has not answered) counts
// too: the product state may still offer what was just installed.
export function rackBusy(progressMap) {
  for (const id in progressMap) {
    const entry = progressMap[id];
    if (BUSY_PHASES.has(entry?.phase) || awaitsRescan(entry)) return true;
  }
  return false;
}

// The page's own "done" entry while the product state is still the one from before the install.
export function awaitsRescan(entry) {
  return entry?.phase === 'done' && entry.rescanning === true;
}

export function groupKey(product) {
  return product.soon || product.status === 'unreleased' ? 'soon' : product.kind;
}

export function tabFilter(product, tab) {
  if (tab === 'all') return true;
  if (tab === 'rack') return product.installed != null;
  return groupKey(product) === tab;
}

export function tabCount(products, tab) {
  let count = 0;
  for (const product of products ?? []) if (tabFilter(product, tab)) count += 1;
  return count;
}

export function updateList(products) {
  return (products ?? []).filter((product) => product.status === 'update');
}

export function visibleProducts(products, tab) {
  const listed = (products ?? []).filter((product) => tabFilter(product, tab));
  if (tab !== 'all') return listed;
  return [
    ...listed.filter((product) => groupKey(product) !== 'soon'),
    ...listed.filter((product) => groupKey(product) === 'soon'),
  ];
}

// A React key for each listed product, in order: the number of earlier listed products with the same
// id, ":" and the id (ids are not unique in every catalog), so that each one has a slot of its own.
export function slotKeys(listed) {
  const seen = new Map();
  return listed.map((product) => {
    const count = seen.get(product.id) ?? 0;
    seen.set(product.id, count + 1);
    return `${count}:${product.id}`;
  });
}

// On tab "rack", the empty slots that make up five units.
export function emptySlotCount(tab, listedCount) {
  return tab === 'rack' ? Math.max(0, RACK_MIN_UNITS - listedCount) : 0;
}

export function displayName(product) {
  return (product.name ?? '').replace(/^kvo\s+/i, '').toUpperCase();
}

export function categoryLine(product, language) {
  const category = pickText(language, product.category).toUpperCase();
  const formats = product.formats ?? [];
  return formats.length ? [category, ...formats].join(' · ') : category;
}

export function ledClass(product, entry) {
  if (awaitsRescan(entry)) return 'led ok';
  if (product.status === 'update') return 'led hot';
  if (product.installed != null) return 'led ok';
  return 'led';
}

// A fraction as a whole percentage; a download can report more than it announced, never past 100.
export function percent(progress) {
  return Math.min(100, Math.round(progress * 100));
}

// `entry` is the product's progress entry, or undefined. The page marks the entries of its own
// uninstalls with `removing` and its own "done" entries with `rescanning`; event payloads carry neither.
export function statusText(product, entry, language) {
  const t = (vi, en) => tr(language, vi, en);
  if (entry?.phase === 'download') {
    if (entry.progress >= 0) {
      const value = percent(entry.progress);
      return t(`Đang tải ${value}%`, `Downloading ${value}%`);
    }
    return t('Đang tải…', 'Downloading…');
  }
  if (entry?.phase === 'install') {
    if (entry.removing) return t('Đang gỡ…', 'Removing…');
    return t(
      'Đang cài… (nhập mật khẩu máy nếu được hỏi)',
      'Installing… (enter your computer password if asked)',
    );
  }
  if (awaitsRescan(entry)) return t('Đã cài xong', 'Installed');
  const latest = product.latest;
  const installed = product.installed;
  switch (product.status) {
    case 'update':
      return t(
        `Có bản ${latest?.version ?? ''} · đang dùng ${installed?.version ?? ''}`,
        `${latest?.version ?? ''} available · you have ${installed?.version ?? ''}`,
      );
    case 'installed':
      return installed?.version
        ? t(`Đã cài · v${installed.version}`, `Installed · v${installed.version}`)
        : t('Đã cài', 'Installed');
    case 'available':
      return t(`Bản ${latest?.version ?? ''} · chưa cài`, `v${latest?.version ?? ''} · not installed`);
    case 'offline':
      return t('Không kiểm tra được bản mới (mất mạng)', "Couldn't check for versions (offline)");
    default:
      if (latest && !latest.url) return t('Chưa có bản cho máy này', 'Not available for this computer yet');
      return t('Sắp ra mắt', 'Coming soon');
  }
}

// The one action control of a unit: { type: 'button' | 'chip', variant, label, icon, enabled, action }.
// `action` is 'install' (installProducts with this id), 'open' (openProduct) or null.
export function actionControl(product, entry, busy, language) {
  const t = (vi, en) => tr(language, vi, en);
  if (entry?.phase === 'download') {
    return { type: 'button', variant: '', label: t('Đang tải', 'Downloading'), icon: 'spinner', enabled: false, action: null };
  }
  if (entry?.phase === 'install') {
    return { type: 'button', variant: '', label: t('Đang xử lý', 'Working'), icon: 'spinner', enabled: false, action: null };
  }
  if (awaitsRescan(entry)) {
    return { type: 'button', variant: '', label: t('Xong', 'Done'), icon: 'check', enabled: false, action: null };
  }
  if (product.status === 'update') {
    return { type: 'button', variant: 'btn-accent', label: t('Cập nhật', 'Update'), icon: 'update', enabled: !busy, action: 'install' };
  }
  if (product.status === 'available') {
    return { type: 'button', variant: 'btn-primary', label: t('Cài đặt', 'Install'), icon: 'download', enabled: !busy, action: 'install' };
  }
  if (product.installed != null && product.kind === 'app') {
    return { type: 'button', variant: 'ghost-pill', label: t('Mở', 'Open'), icon: 'play', enabled: true, action: 'open' };
  }
  if (product.installed != null) {
    return { type: 'chip', variant: 'ok-chip', label: t('Mới nhất', 'Up to date'), icon: 'check', enabled: false, action: null };
  }
  if (product.status === 'offline') {
    return { type: 'chip', variant: 'muted-chip', label: t('Ngoại tuyến', 'Offline'), icon: 'offline', enabled: false, action: null };
  }
  return { type: 'chip', variant: 'muted-chip', label: t('Sắp có', 'Soon'), icon: 'clock', enabled: false, action: null };
}

// Class of the control element; the wide form is the drawer's.
export function actionClass(control, wide) {
  if (control.type === 'chip') return control.variant;
  return ['btn', 'pill', control.variant, wide ? 'wide' : ''].filter(Boolean).join(' ');
}

export function showsMeter(entry) {
  return METER_PHASES.has(entry?.phase);
}

// Number of lit segments; at most 35 until the phase is "done".
export function meterLit(entry) {
  if (entry.phase === 'done') return METER_SEGMENTS;
  if (entry.phase === 'download' && entry.progress >= 0) {
    return Math.min(LIT_BEFORE_DONE, Math.round(entry.progress * LIT_BEFORE_DONE));
  }
  return LIT_BEFORE_DONE;
}

export function meterClass(entry) {
  const measured = entry.phase === 'download' && entry.progress >= 0;
  if (entry.phase === 'done') return 'line-meter done';
  return measured ? 'line-meter' : 'line-meter busy';
}

export function segmentTone(index) {
  if (index === CLIP_INDEX) return 'clip';
  return index >= HOT_FROM ? 'hot' : 'ok';
}

export function avatarTitle(account) {
  return `${account?.name ?? ''} ${account?.email ?? ''}`.trim();
}
