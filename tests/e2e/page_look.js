// Driver of the real page (injected by kvo-rack-harness in its "look" mode): an update, then the
// toast, the uninstall dialog over an open drawer and the bug dialog over the settings, each
// pictured twice by the test with something else behind it.
//
// To the test: "SHOT <name> <ack y> <x> <y> <w> <h>" pictures the window once the region is still,
// then moves the pointer to (3, ack y), which lets the page go on; "SAME <a> <b> <x> <y> <w> <h> <r>"
// compares a region of two pictures, less its corners of r pixels (the rounding shows what is behind)
// and less any further regions given as four numbers each; "FIELD <shot> <x> <y> <w> <h> <#rrggbb>" names the colour that
// most of a region must have.
(function () {
  const { say, check, until, $, unit, text, ask, run } = window.__driver;
  const button = (label) =>
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label && b.offsetParent);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // Everything drawn: the element's animations (and those of the page) over, two frames past.
  async function settled() {
    await Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
    await frame();
    await frame();
  }

  // Pictures a glass element drawn anew as a whole: a part repainted alone (where what lies behind
  // changed) may differ from a whole paint by a few levels at the edge of a round shape.
  async function pictureGlass(name, el, region) {
    el.style.visibility = 'hidden';
    await frame();
    await frame();
    el.style.visibility = '';
    await settled();
    await shot(name, region);
  }

  // The page's timers of a second or more wait while held (their time stands still), then start
  // afresh when released.
  function holdLongTimers() {
    const real = window.setTimeout;
    const held = [];
    window.setTimeout = (fn, ms = 0, ...rest) => {
      if (ms < 1000) return real(fn, ms, ...rest);
      held.push(() => real(fn, ms, ...rest));
      return 0;
    };
    return () => {
      window.setTimeout = real;
      held.forEach((start) => start());
    };
  }

  const box = (el, inset = 0) => {
    const r = el.getBoundingClientRect();
    const x = Math.ceil(r.left) + inset;
    const y = Math.ceil(r.top) + inset;
    return [x, y, Math.floor(r.right) - inset - x, Math.floor(r.bottom) - inset - y];
  };

  const corner = (el) => Math.ceil(parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0);

  const shot = (name, region) => ask(`SHOT ${name}`, ...region);

  async function main() {
    const first = await until(() => $('.hub.wall') || button('Vào Hub'), 'the main or the welcome screen');
    if (!first.classList.contains('hub')) first.click();
    await until(() => unit('kvo-glimra'), 'the rack lists the catalog');
    check(document.documentElement.classList.contains('no-backdrop-blur'), 'the shell marks the page: no backdrop blur');
    // Still screens, so that a picture is taken as soon as the page has drawn.
    if ($('.motion-btn.on')) $('.motion-btn').click();
    await until(() => $('.hub.wall.no-motion'), 'motion off');
    const before = 'Có bản 1.3.0 · đang dùng 1.2.0';
    check(text('kvo-glimra') === before, `the installed plug-in is offered an update (${text('kvo-glimra')})`);

    // The update: from its answer on (the done meter), the unit never shows the old offer again.
    const seen = [];
    const watch = new MutationObserver(() => {
      const el = unit('kvo-glimra');
      const control = el?.querySelector('.u-status + *');
      seen.push({
        done: !!el?.querySelector('.line-meter.done'),
        text: text('kvo-glimra'),
        enabled: control?.tagName === 'BUTTON' && !control.disabled,
      });
    });
    watch.observe($('.rack-slots'), { subtree: true, childList: true, characterData: true, attributes: true });
    unit('kvo-glimra').querySelector('.btn.btn-accent').click();
    await until(() => unit('kvo-glimra').querySelector('.line-meter.done'), 'the done meter');
    await shot('updating', box(unit('kvo-glimra')));
    await until(() => text('kvo-glimra') === 'Đã cài · v1.3.0' && !unit('kvo-glimra').querySelector('.line-meter'),
      'the update rescanned');
    watch.disconnect();
    const from = seen.findIndex((s) => s.done);
    const stale = seen.slice(from).filter((s) => s.text === before || s.enabled);
    check(from >= 0 && stale.length === 0,
      `after the update's answer no old offer or enabled key (${from < 0 ? 'no done meter seen' : JSON.stringify(stale[0] ?? 'none')})`);
    await shot('updated', box($('.rack-slots')));

    // The toast: pictured over the open drawer, then over the empty rack once the drawer is closed.
    unit('kvo-glimra').querySelector('.u-title').click();
    await until(() => $('.slot.open .drawer-tray'), 'the drawer');
    await until(() => !$('.toast'), 'the update\'s toast gone');
    const reinstall = await until(() => button('Cài lại') && !button('Cài lại').disabled && button('Cài lại'), 'Reinstall');
    const release = holdLongTimers(); // the toast stays while it is pictured, however slow the machine
    reinstall.click();
    const toast = await until(() => $('.toast'), 'the toast');
    await settled();
    const region = box(toast, 2);
    await pictureGlass('toast-over-drawer', toast, region);
    unit('kvo-glimra').querySelector('.u-title').click();
    await settled();
    await pictureGlass('toast-over-rack', toast, region);
    check(document.contains(toast), 'the toast was pictured twice while it showed');
    // Less the LED and its glow: its round edge is drawn a level or six apart from one paint to the
    // next (it sits on the glass, not under it).
    const led = box(toast.querySelector('.led'), -10);
    say(`SAME toast-over-drawer toast-over-rack ${region.join(' ')} ${corner(toast)} ${led.join(' ')}`);
    release();
    await until(() => !$('.toast'), 'the toast gone');
    await until(() => !button('Cài lại') || !button('Cài lại').disabled, 'the reinstall over');

    // The uninstall dialog over the open drawer, then over the rack with the drawer closed.
    if (!$('.slot.open .drawer-tray')) unit('kvo-glimra').querySelector('.u-title').click();
    const remove = await until(() => $('.drawer-tray .btn.danger-outline:not([disabled])'), 'the Uninstall key');
    remove.click();
    const dialog = await until(() => $('.overlay .dialog'), 'the uninstall dialog');
    await settled();
    const panel = box(dialog, 2);
    await pictureGlass('dialog-over-drawer', dialog, panel);
    unit('kvo-glimra').querySelector('.u-title').click();
    await until(() => !$('.drawer-tray'), 'the drawer closed behind the dialog');
    await settled();
    await pictureGlass('dialog-over-rack', dialog, panel);
    say(`SAME dialog-over-drawer dialog-over-rack ${panel.join(' ')} ${corner(dialog)}`);
    button('Thôi').click();
    await until(() => !$('.overlay'), 'the dialog closed');

    // The bug dialog over the settings, then over the rack.
    $('.avatar-btn').click();
    const report = await until(() => button('Báo lỗi'), 'the settings');
    report.click();
    const bug = await until(() => $('.bug-dialog'), 'the bug dialog');
    document.activeElement?.blur(); // no caret blinking in the pictures
    await settled();
    const bugPanel = box(bug, 2);
    await pictureGlass('bug-over-settings', bug, bugPanel);
    say(`FIELD bug-over-settings ${box($('.bug-dialog select'), 3).join(' ')} #151515`);
    $('.avatar-btn').click();
    await until(() => !$('.rack-slots .panel') && unit('kvo-glimra'), 'the rack behind the dialog');
    await settled();
    await pictureGlass('bug-over-rack', bug, bugPanel);
    say(`SAME bug-over-settings bug-over-rack ${bugPanel.join(' ')} ${corner(bug)}`);
    $('.bug-dialog .bug-head .icon-btn').click();
    await until(() => !$('.bug-dialog'), 'the bug dialog closed');
  }

  run(main);
})();
