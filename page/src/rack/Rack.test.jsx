import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import UninstallDialog from '../drawer/UninstallDialog.jsx';
import Rack from './Rack.jsx';
import { hubState } from './fixtures/hubState.js';

const noop = () => {};
const actions = { installProducts: noop, openProduct: noop, openManual: noop, revealLocation: noop };
const render = (props) =>
  renderToStaticMarkup(
    <Rack language="en" hubState={hubState} tab="all" progressMap={{}} openDrawer={null} motion
      account={{ name: '', email: 'an@x.vn' }} actions={actions} setOpenDrawer={noop} {...props} />,
  );

describe('Rack markup', () => {
  it('writes catalog texts as text, never as markup', () => {
    const hostile = {
      ...hubState,
      products: [{ ...hubState.products[0], name: '<img src=x onerror=alert(1)>',
        description: { vi: '', en: '<b>bold</b>' } }],
    };
    const html = render({ hubState: hostile, openDrawer: 'kvo-glimra' });
    expect(html).not.toContain('<img src=x');
    expect(html).not.toContain('<b>bold');
    expect(html).toContain('&lt;IMG SRC=X ONERROR=ALERT(1)&gt;');
    expect(html).toContain('&lt;b&gt;bold&lt;/b&gt;');
  });

  it('lists the units with tone, darkness and status classes', () => {
    const html = render({});
    const units = [...html.matchAll(/<article class="([^"]+)"/g)].map((m) => m[1]);
    expect(units).toEqual([
      'unit tone-silver dark-false update',
      'unit tone-black dark-true available',
      'unit tone-slate dark-true installed',
      'unit tone-cream dark-false unreleased',
      'unit tone-oxblood dark-true unreleased',
    ]);
  });

  it.each([
    ['rack', 3, 0, false],
    ['soon', 0, 1, false],
    ['plugin', 0, 0, false],
  ])('tab %s: %i empty slots, %i filler', (tab, empty, filler, nothing) => {
    const html = render({ tab });
    expect(html.match(/unit blank empty-slot/g)?.length ?? 0).toBe(empty);
    expect(html.match(/class="unit blank"/g)?.length ?? 0).toBe(filler);
    expect(html.includes('Nothing here yet.')).toBe(nothing);
  });

  it('shows the loading notice without a state and the settings on the settings tab', () => {
    expect(render({ hubState: null })).toContain('Loading products…');
    const html = render({ tab: 'settings', settings: <p>SETTINGS</p>, banner: <p>BANNER</p> });
    expect(html).toContain('BANNER');
    expect(html).toContain('SETTINGS');
    expect(html).not.toContain('<article');
  });

  it('says "Nothing here yet." on an empty tab', () => {
    expect(render({ hubState: { ...hubState, products: [] }, tab: 'app' })).toContain('Nothing here yet.');
  });
});

// The markup of one product's slot: its unit and, while open, its drawer.
const slotOf = (html, id) => html.split('<div class="slot').find((part) => part.includes(`data-id="${id}"`));
const chipLabels = (html) =>
  [...html.matchAll(/<span class="muted-chip">(.*?)<\/span>/g)].map((m) => m[1].replace(/<[^>]*>/g, ''));

describe('apps without a copy on this computer', () => {
  const [, , pellow, , nadrel] = hubState.products;
  const notInstalled = (over) => ({ ...pellow, installed: null, ...over });
  it.each([
    ['the catalog\'s soon app', nadrel, 'Sắp có', 'Soon'],
    ['an app offline', notInstalled({ status: 'offline', latest: null }), 'Ngoại tuyến', 'Offline'],
    ['an app without a download for this computer', notInstalled({ status: 'unreleased', latest: { ...pellow.latest, url: '' } }),
      'Sắp có', 'Soon'],
  ])('%s: its chip on the unit and in the drawer, no Open key', (_name, app, vi, en) => {
    for (const [language, label, open] of [['vi', vi, 'Mở'], ['en', en, 'Open']]) {
      const slot = slotOf(render({ language, hubState: { ...hubState, products: [app] }, openDrawer: app.id }), app.id);
      // A soon product's drawer has no buttons row.
      expect(chipLabels(slot)).toEqual(app.soon ? [label] : [label, label]);
      expect(slot).not.toContain('ghost-pill');
      expect(slot).not.toContain(`${open}</button>`);
    }
  });
});

describe('UninstallDialog text', () => {
  it.each([
    ['vi', hubState.products[0],
      'Xoá VST3, VST3, AU khỏi máy. Preset và project của bạn không bị đụng tới. Project đang dùng plugin này sẽ báo thiếu plugin cho tới khi cài lại.'],
    ['en', hubState.products[2], 'The app will be moved to the Trash.'],
  ])('%s', (language, product, text) => {
    const html = renderToStaticMarkup(<UninstallDialog product={product} language={language} onCancel={noop} onConfirm={noop} />);
    expect(html).toContain(text);
  });
});
