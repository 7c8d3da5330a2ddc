import { describe, expect, it } from 'vitest';
import {
  actionClass, actionControl, avatarTitle, categoryLine, displayName, emptySlotCount,
  groupKey, ledClass, meterClass, meterLit, rackBusy, segmentTone, showsMeter, slotKeys, statusText, tabCount,
  updateList, visibleProducts,
} from './rules.js';

const latest = (version, url = 'https://x/y.pkg') => ({ version, notes: '', url });
const installedAt = (version) => ({ version, locations: [{ format: 'VST3', path: '/p', version }] });
const product = (over = {}) => ({
  id: 'p', name: 'P', kind: 'plugin', soon: false, latest: null, installed: null, status: 'unreleased', ...over,
});

const plugUpdate = product({ status: 'update', latest: latest('2.0'), installed: installedAt('1.0') });
const plugInstalled = product({ status: 'installed', latest: latest('2.0'), installed: installedAt('2.0') });
const plugNoVersion = product({ status: 'installed', installed: installedAt('') });
const appInstalled = product({ kind: 'app', status: 'installed', latest: latest('3.1'), installed: installedAt('3.1') });
const available = product({ status: 'available', latest: latest('1.4') });
const offline = product({ status: 'offline' });
const noBuild = product({ status: 'unreleased', latest: latest('1.0', '') });
const soon = product({ soon: true });
// Apps without a copy on this computer: never an Open key.
const appOffline = product({ kind: 'app', status: 'offline' });
const appNoBuild = product({ kind: 'app', status: 'unreleased', latest: latest('1.0', '') });
const appSoon = product({ kind: 'app', soon: true });

const dl = (progress) => ({ id: 'p', phase: 'download', progress, error: '' });
const inst = { id: 'p', phase: 'install', progress: -1, error: '' };
const removing = { ...inst, removing: true };
const done = { id: 'p', phase: 'done', progress: 1, error: '' };
// The page's own done entry before the rescan has answered: the product is still the one from before.
const doneRescanning = { ...done, rescanning: true };
const failed = { id: 'p', phase: 'error', progress: 0, error: 'network' };

const INSTALLING_VI = 'Đang cài… (nhập mật khẩu máy nếu được hỏi)';
const INSTALLING_EN = 'Installing… (enter your computer password if asked)';

// product, entry, vi text, en text, lamp, control [label en, enabled, class], meter [lit, class] or null
const STATUS_TABLE = [
  ['download 0.5', available, dl(0.5), 'Đang tải 50%', 'Downloading 50%', 'led', ['Downloading', false, 'btn pill'], [18, 'line-meter']],
  ['download 0.004', available, dl(0.004), 'Đang tải 0%', 'Downloading 0%', 'led', ['Downloading', false, 'btn pill'], [0, 'line-meter']],
  ['download past its size', available, dl(1.37), 'Đang tải 100%', 'Downloading 100%', 'led', ['Downloading', false, 'btn pill'], [35, 'line-meter']],
  ['download unmeasured', available, dl(-1), 'Đang tải…', 'Downloading…', 'led', ['Downloading', false, 'btn pill'], [35, 'line-meter busy']],
  ['install event', plugUpdate, inst, INSTALLING_VI, INSTALLING_EN, 'led hot', ['Working', false, 'btn pill'], [35, 'line-meter busy']],
  ['install event, no latest', plugNoVersion, inst, INSTALLING_VI, INSTALLING_EN, 'led ok', ['Working', false, 'btn pill'], [35, 'line-meter busy']],
  ['own uninstall', plugInstalled, removing, 'Đang gỡ…', 'Removing…', 'led ok', ['Working', false, 'btn pill'], [35, 'line-meter busy']],
  ['done', plugInstalled, done, 'Đã cài · v2.0', 'Installed · v2.0', 'led ok', ['Up to date', false, 'ok-chip'], [36, 'line-meter done']],
  ['own done, update not yet rescanned', plugUpdate, doneRescanning, 'Đã cài xong', 'Installed', 'led ok', ['Done', false, 'btn pill'], [36, 'line-meter done']],
  ['own done, install not yet rescanned', available, doneRescanning, 'Đã cài xong', 'Installed', 'led ok', ['Done', false, 'btn pill'], [36, 'line-meter done']],
  ['own done, app not yet rescanned', { ...appInstalled, status: 'update' }, doneRescanning, 'Đã cài xong', 'Installed', 'led ok', ['Done', false, 'btn pill'], [36, 'line-meter done']],
  ['done event of an update', plugUpdate, done, 'Có bản 2.0 · đang dùng 1.0', '2.0 available · you have 1.0', 'led hot', ['Update', true, 'btn pill btn-accent'], [36, 'line-meter done']],
  ['error event', available, failed, 'Bản 1.4 · chưa cài', 'v1.4 · not installed', 'led', ['Install', true, 'btn pill btn-primary'], null],
  ['update', plugUpdate, undefined, 'Có bản 2.0 · đang dùng 1.0', '2.0 available · you have 1.0', 'led hot', ['Update', true, 'btn pill btn-accent'], null],
  ['installed', plugInstalled, undefined, 'Đã cài · v2.0', 'Installed · v2.0', 'led ok', ['Up to date', false, 'ok-chip'], null],
  ['installed, no version', plugNoVersion, undefined, 'Đã cài', 'Installed', 'led ok', ['Up to date', false, 'ok-chip'], null],
  ['installed app', appInstalled, undefined, 'Đã cài · v3.1', 'Installed · v3.1', 'led ok', ['Open', true, 'btn pill ghost-pill'], null],
  ['available', available, undefined, 'Bản 1.4 · chưa cài', 'v1.4 · not installed', 'led', ['Install', true, 'btn pill btn-primary'], null],
  ['offline', offline, undefined, 'Không kiểm tra được bản mới (mất mạng)', "Couldn't check for versions (offline)", 'led', ['Offline', false, 'muted-chip'], null],
  ['release without address', noBuild, undefined, 'Chưa có bản cho máy này', 'Not available for this computer yet', 'led', ['Soon', false, 'muted-chip'], null],
  ['coming soon', soon, undefined, 'Sắp ra mắt', 'Coming soon', 'led', ['Soon', false, 'muted-chip'], null],
  ['app offline', appOffline, undefined, 'Không kiểm tra được bản mới (mất mạng)', "Couldn't check for versions (offline)", 'led', ['Offline', false, 'muted-chip'], null],
  ['app release without address', appNoBuild, undefined, 'Chưa có bản cho máy này', 'Not available for this computer yet', 'led', ['Soon', false, 'muted-chip'], null],
  ['app coming soon', appSoon, undefined, 'Sắp ra mắt', 'Coming soon', 'led', ['Soon', false, 'muted-chip'], null],
];

describe('unit status', () => {
  it.each(STATUS_TABLE)('%s', (_name, p, entry, vi, en, lamp, [label, enabled, cls], meter) => {
    expect(statusText(p, entry, 'vi')).toBe(vi);
    expect(statusText(p, entry, 'en')).toBe(en);
    expect(ledClass(p, entry)).toBe(lamp);
    const control = actionControl(p, entry, false, 'en');
    expect([control.label, control.enabled, actionClass(control, false)]).toEqual([label, enabled, cls]);
    expect(showsMeter(entry)).toBe(meter !== null);
    if (meter) expect([meterLit(entry), meterClass(entry)]).toEqual(meter);
  });

  it('disables install-type controls while the rack is busy, never Open', () => {
    expect(actionControl(plugUpdate, undefined, true, 'en').enabled).toBe(false);
    expect(actionControl(available, undefined, true, 'en').enabled).toBe(false);
    expect(actionControl(appInstalled, undefined, true, 'en').enabled).toBe(true);
  });

  it('has Vietnamese control labels and a wide form', () => {
    const labels = [plugUpdate, available, appInstalled, plugInstalled, offline, soon, appOffline, appSoon]
      .map((p) => actionControl(p, undefined, false, 'vi').label);
    expect(labels).toEqual(['Cập nhật', 'Cài đặt', 'Mở', 'Mới nhất', 'Ngoại tuyến', 'Sắp có', 'Ngoại tuyến', 'Sắp có']);
    expect(actionControl(available, dl(0), false, 'vi').label).toBe('Đang tải');
    expect(actionControl(available, inst, false, 'vi').label).toBe('Đang xử lý');
    expect(actionClass(actionControl(available, undefined, false, 'en'), true)).toBe('btn pill btn-primary wide');
    expect(actionClass(actionControl(plugInstalled, undefined, false, 'en'), true)).toBe('ok-chip');
  });

  it('colours the meter: 27 ok, 8 hot, the last clip', () => {
    const tones = Array.from({ length: 36 }, (_, i) => segmentTone(i));
    expect(tones.filter((t) => t === 'ok')).toHaveLength(27);
    expect(tones.slice(27, 35).every((t) => t === 'hot')).toBe(true);
    expect(tones[35]).toBe('clip');
  });
});

describe('rackBusy', () => {
  it.each([
    [{}, false],
    [{ a: done, b: failed }, false],
    [{ a: done, b: dl(0.2) }, true],
    [{ a: inst }, true],
    [{ a: doneRescanning }, true],
    [{ a: { ...failed, rescanning: true } }, false],
  ])('%o', (map, busy) => expect(rackBusy(map)).toBe(busy));
});

describe('listing', () => {
  const P = (id, over) => product({ id, name: id, status: 'available', latest: latest('1'), ...over });
  const catalog = [
    P('s1', { soon: true, status: 'installed', installed: installedAt('1') }),
    P('p1'),
    P('a1', { kind: 'app', status: 'update', installed: installedAt('0.9') }),
    P('x1', { kind: 'odd' }),
    P('u1', { status: 'unreleased', latest: null }),
    P('p2', { status: 'installed', installed: installedAt('1') }),
  ];
  const ids = (list) => list.map((p) => p.id);

  it.each([
    ['all', ['p1', 'a1', 'x1', 'p2', 's1', 'u1']],
    ['plugin', ['p1', 'p2']],
    ['app', ['a1']],
    ['soon', ['s1', 'u1']],
    ['rack', ['s1', 'a1', 'p2']],
  ])('tab %s', (tab, expected) => {
    expect(ids(visibleProducts(catalog, tab))).toEqual(expected);
    expect(tabCount(catalog, tab)).toBe(expected.length);
  });

  it('groups soon and unreleased products apart from their kind', () => {
    expect(catalog.map(groupKey)).toEqual(['soon', 'plugin', 'app', 'odd', 'soon', 'plugin']);
  });

  it('counts updates outside the current tab', () => {
    expect(ids(updateList(catalog))).toEqual(['a1']);
    expect(ids(visibleProducts(catalog, 'plugin'))).not.toContain('a1');
  });

  it.each([
    ['rack', 0, 5], ['rack', 3, 2], ['rack', 7, 0], ['all', 0, 0], ['soon', 0, 0],
  ])('tab %s with %i listed: %i empty slots', (tab, listed, empty) => {
    expect(emptySlotCount(tab, listed)).toBe(empty);
  });

  it.each([
    [['a', 'b', 'c'], ['0:a', '0:b', '0:c']],
    [['a', 'a', 'b', 'a'], ['0:a', '1:a', '0:b', '2:a']],
    // an id that looks like a key of a repeat stays apart from it
    [['a', 'a', '1:a', '0:1:a'], ['0:a', '1:a', '0:1:a', '0:0:1:a']],
    [[], []],
  ])('slot keys of %j: %j', (listed, keys) => {
    expect(slotKeys(listed.map((id) => P(id)))).toEqual(keys);
  });

  it('gives every listed product its own key on every tab of a catalog that repeats ids', () => {
    const repeated = [...catalog, catalog[1], catalog[0], catalog[5], catalog[1]];
    for (const tab of ['all', 'plugin', 'app', 'soon', 'rack']) {
      const listed = visibleProducts(repeated, tab);
      expect(new Set(slotKeys(listed)).size).toBe(listed.length);
    }
  });

  it('lists nothing without a state', () => {
    expect(visibleProducts(undefined, 'all')).toEqual([]);
    expect(tabCount(null, 'rack')).toBe(0);
  });
});

describe('names', () => {
  it.each([
    ['KVO Glimra', 'GLIMRA'],
    ['kvo   glimra', 'GLIMRA'],
    ['Kvo\tTamrik', 'TAMRIK'],
    ['KVOGlimra', 'KVOGLIMRA'],
    ['Pellow', 'PELLOW'],
    ['Nadrel KVO Bus', 'NADREL KVO BUS'],
  ])('%s shows as %s', (name, shown) => expect(displayName({ name })).toBe(shown));

  it.each([
    [{ category: { vi: 'Bus trộn', en: 'Mix bus' }, formats: ['VST3', 'AU'] }, 'en', 'MIX BUS · VST3 · AU'],
    [{ category: { vi: 'Bus trộn', en: 'Mix bus' }, formats: ['vst3'] }, 'vi', 'BUS TRỘN · vst3'],
    [{ category: { vi: 'Ứng dụng', en: '' }, formats: [] }, 'en', 'ỨNG DỤNG'],
  ])('category line %#', (p, language, line) => expect(categoryLine(p, language)).toBe(line));

  it.each([
    [{ name: 'minh', email: 'm@x.vn' }, 'minh m@x.vn'],
    [{ name: '', email: 'an@x.vn' }, 'an@x.vn'],
    [{ name: ' Đạt ', email: '' }, 'Đạt'],
  ])('avatar tooltip %#', (account, title) => expect(avatarTitle(account)).toBe(title));
});
