// Driver of the real page (injected by kvo-rack-harness): list, pictures, install, uninstall.
(function () {
  const { say, check, sleep, until, $, unit, text, run } = window.__driver;
  const shown = (el) => !!el && getComputedStyle(el).display !== 'none';
  const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);

  // Asks the driver for a picture at `width` and waits until the window has that width.
  async function picture(name, width) {
    say(`SHOT ${name} ${width}`);
    await until(() => window.innerWidth === width, `a window ${width} px wide`);
    await sleep(700);
  }

  async function main() {
    // A first run shows the welcome screen before the rack.
    const first = await until(() => $('.hub.wall') || button('Vào Hub'), 'the main or the welcome screen');
    if (!first.classList.contains('hub')) first.click();
    await until(() => unit('kvo-glow'), 'the rack lists the catalog');
    const ids = [...document.querySelectorAll('.rack-slots article.unit')].map((el) => el.dataset.id);
    check(ids.join(' ') === 'kvo-glimra kvo-glow pellow kvo-vossel', `the rack lists the catalog in order (${ids})`);
    check(text('kvo-glow') === 'Bản 1.0.0 · chưa cài', `the product is offered (${text('kvo-glow')})`);
    check(text('kvo-glimra') === 'Có bản 1.3.0 · đang dùng 1.2.0', `the older copy is offered an update (${text('kvo-glimra')})`);
    check(text('pellow') === 'Đã cài · v3.1', `the installed app is found (${text('pellow')})`);

    await picture('1120', 1120);
    check(!shown($('.unit-1u .tabs em')) && !shown($('.new-chip .chip-label')), 'no counts and no NEW caption at 1120 px');
    await picture('1600', 1600);
    check(shown($('.unit-1u .tabs em')) && shown($('.new-chip .chip-label')), 'counts and the NEW caption at 1600 px');
    await picture('1000', 1000);
    check(!shown($('.unit .panel-art')), 'no panel art at 1000 px');
    say('SHOT done 1120');
    await until(() => window.innerWidth === 1120, 'the window back at 1120 px');

    unit('kvo-glow').querySelector('.btn.btn-primary').click();
    await until(() => unit('kvo-glow').querySelector('.line-meter'), 'the meter on the unit');
    check(true, `the meter shows while installing (${text('kvo-glow')})`);
    // The toast shows from the answer on, for 5 s: it is read when it comes, not after the rescan.
    const doneText = (await until(() => $('.toast'), 'the done toast')).textContent;
    check(doneText === 'Cài đặt xong. Mở lại DAW (hoặc quét lại plugin) để thấy bản mới.', `the done toast (${doneText})`);
    await until(() => text('kvo-glow') === 'Đã cài · v1.0.0', 'the product installed with its version');
    check(true, 'the product ends installed with its version');

    unit('kvo-glow').querySelector('.u-title').click();
    const remove = await until(() => $('.drawer-tray .btn.danger-outline:not([disabled])'), 'the Uninstall button');
    check($('.drawer-tray .locs .path')?.title.endsWith('/Library/Audio/Plug-Ins/VST3/KVO Glow.vst3'), 'the drawer lists the installed bundle');
    remove.click();
    const confirm = await until(() => $('.overlay .btn.btn-danger'), 'the uninstall dialog');
    check($('.overlay h3')?.textContent === 'Gỡ KVO Glow?', 'the dialog names the product');
    confirm.click();
    const removed = await until(() => $('.toast')?.textContent !== doneText && $('.toast')?.textContent, 'the removed toast');
    check(removed === 'Đã gỡ KVO Glow.', `the removed toast (${removed})`);
    await until(() => text('kvo-glow') === 'Bản 1.0.0 · chưa cài', 'the product available again');
    check(true, 'the uninstall ends "available"');
  }

  run(main);
})();
