// The unit after an install, update or removal of the page's own, while the rescan's answer is
// held past the 1200 ms of the done meter: it never falls back to the state from before.
import { assert, waitFor } from '../flow_kit.mjs';
import { hubState } from '../../../page/src/rack/fixtures/hubState.js';

const ACCOUNT = { email: 'lan@example.com', name: 'Lan' };
const [glimra, tamrik] = hubState.products;
const withProduct = (product) => ({
  ...hubState,
  products: hubState.products.map((p) => (p.id === product.id ? product : p)),
});
const installedAt = (p, version) => ({
  ...p,
  status: 'installed',
  installed: { version, locations: [{ format: 'VST3', path: `/Library/Audio/Plug-Ins/VST3/${p.name}.vst3`, version }] },
});

// Signed in with the fixture's rack; `command` and the rescan after it are held for the flow.
const holding = (command) => ({
  account_load: { value: ACCOUNT },
  hub_load: { value: hubState },
  [command]: { hold: true },
  hub_rescan: { hold: true },
});

const unit = (page, id) => page.locator(`.unit[data-id="${id}"]`);
const text = (page, id) => unit(page, id).locator('.u-text').innerText();

// Records what the unit of `id` shows at every change of the rack, tagged with the flow's stage.
function record(page, id) {
  return page.evaluate((productId) => {
    const rec = { stage: 'running', seen: [] };
    window.__rec = rec;
    const look = () => {
      const el = document.querySelector(`.unit[data-id="${productId}"]`);
      if (!el) return;
      const control = el.querySelector('.u-status + *');
      rec.seen.push({
        stage: rec.stage,
        text: el.querySelector('.u-text')?.textContent,
        lamp: el.querySelector('.u-status .led')?.className,
        control: control?.textContent,
        enabled: control?.tagName === 'BUTTON' && !control.disabled,
        chip: !!document.querySelector('.new-chip:not([disabled])'),
      });
    };
    new MutationObserver(look).observe(document.querySelector('.rack-slots').parentNode, {
      subtree: true, childList: true, characterData: true, attributes: true,
    });
    look();
  }, id);
}
const stage = (page, name) => page.evaluate((value) => { window.__rec.stage = value; }, name);
const seen = (page, name) => page.evaluate((value) => window.__rec.seen.filter((s) => s.stage === value), name);

// name, product, how it is started, its text before, the rescanned product, its text after
const CASES = [
  ['an update', glimra, 'update', '1.3.0 available · you have 1.2.0', installedAt(glimra, '1.3.0'), 'Installed · v1.3.0'],
  ['an install', tamrik, 'install', 'v2.0.1 · not installed', installedAt(tamrik, '2.0.1'), 'Installed · v2.0.1'],
];

const installFlows = CASES.map(([name, product, how, before, rescanned, after]) => ({
  name: `${name} held on its rescan past 1200 ms: the done face, never the old status or an enabled key`,
  storage: { 'kvo-hub-lang': 'en' },
  answers: holding('hub_install'),
  async run({ page, mock }) {
    await page.clock.install();
    await page.reload();
    await unit(page, product.id).waitFor();
    assert.equal(await text(page, product.id), before);
    await record(page, product.id);
    const key = unit(page, product.id).locator(how === 'update' ? '.btn.btn-accent' : '.btn.btn-primary');
    await key.click();
    await mock.waitForCall('hub_install');

    await stage(page, 'answered');
    await mock.release('hub_install', { value: [] });
    await page.locator('.toast:not(.bad)').waitFor();
    await mock.waitForCall('hub_rescan');
    await page.clock.runFor(1500);
    await page.clock.runFor(1500);
    assert.equal(await text(page, product.id), 'Installed', 'the done face stays past 1200 ms');
    const control = unit(page, product.id).locator('.u-body > .btn');
    assert.equal(await control.innerText(), 'DONE');
    assert.ok(await control.isDisabled());

    await stage(page, 'rescanned');
    await mock.release('hub_rescan', { value: withProduct(rescanned) });
    await waitFor(async () => (await text(page, product.id)) === after, 'the rescanned status');
    await waitFor(async () => (await unit(page, product.id).locator('.line-meter').count()) === 0, 'the entry gone');

    const meanwhile = await seen(page, 'answered');
    assert.ok(meanwhile.length > 0, 'the unit was watched after the answer');
    const stale = meanwhile.filter((s) => s.text === before || s.enabled || s.chip || s.lamp === 'led hot');
    assert.deepEqual(stale, [], 'no old status, lamp or enabled Update/Install between the answer and the rescan');
    const last = (await seen(page, 'rescanned')).at(-1);
    assert.equal(last.text, after);
  },
}));

export default [
  ...installFlows,
  {
    name: 'a removal held on its rescan: "Removing…" until the rescanned state, never the installed face again',
    storage: { 'kvo-hub-lang': 'en' },
    answers: holding('hub_uninstall'),
    async run({ page, mock }) {
      const available = { ...glimra, status: 'available', installed: null };
      await unit(page, 'kvo-glimra').locator('.u-title').click();
      await page.locator('.drawer-tray .btn.danger-outline').click();
      await page.locator('.overlay .btn.btn-danger').click();
      await record(page, 'kvo-glimra');
      await stage(page, 'answered');
      await mock.release('hub_uninstall', { value: null });
      await page.locator('.toast:not(.bad)').waitFor();
      await mock.waitForCall('hub_rescan');
      assert.equal(await text(page, 'kvo-glimra'), 'Removing…');
      assert.ok(await page.locator('.drawer-tray .btn.danger-outline').isDisabled(), 'Uninstall stays disabled');

      await stage(page, 'rescanned');
      await mock.release('hub_rescan', { value: withProduct(available) });
      await waitFor(async () => (await text(page, 'kvo-glimra')) === 'v1.3.0 · not installed', 'the rescanned status');
      const meanwhile = await seen(page, 'answered');
      assert.deepEqual(meanwhile.filter((s) => s.text !== 'Removing…' || s.enabled), [],
        'only "Removing…" between the answer and the rescan');
    },
  },
];
