// Runs in the real page (motion on): opens the bug dialog over the rack and says where its "Thêm ảnh"
// key and the message lie; on F9 says what the message holds and where the focus is, and once the
// dialog is closed (Escape) says how the screens move then.
//
// To the test: "FACTS <name> <json>" for the screens with the rack uncovered ("before"), under the
// dialog ("held") and after it ("after"); "AT <x> <y> <x> <y>" the middle of the key, then a point in
// the message; "MESSAGE <json>" the message's text and the focused element; "DRAWN" once a frame
// has been drawn since.
(function () {
  if (storeChoices({ 'kvo-hub-lang': 'vi', 'kvo-hub-motion': 'on' })) return;
  const { say, $, button, frame, until } = probeKit('__test_say');

  // The screens' stylesheet movements running, and for each drawing with vector movements whether
  // they are paused and where their clock stands.
  function facts() {
    const running = document.getAnimations().filter(
      (a) => a.playState === 'running' && a.effect?.target?.closest?.('.panel-art'),
    ).length;
    const vectors = [...document.querySelectorAll('.panel-art svg')]
      .filter((svg) => svg.querySelector('animate, animateTransform'))
      .map((svg) => ({ paused: svg.animationsPaused(), clock: svg.getCurrentTime() }));
    return { running, vectors, noMotion: Boolean($('.no-motion')), motion: localStorage.getItem('kvo-hub-motion') };
  }
  // Facts twice, half a second apart: a paused clock stands still.
  async function report(name) {
    await frame();
    const first = facts();
    await new Promise((resolve) => setTimeout(resolve, 500));
    const second = facts();
    say(`FACTS ${name} ${JSON.stringify({ ...second, clockMoved: second.vectors.map((v, i) => v.clock !== first.vectors[i]?.clock) })}`);
  }

  (async () => {
    await until(() => document.querySelectorAll('.rack-slots .unit:not(.blank)').length >= __UNITS__, 'the rack');
    await document.fonts.ready;
    await report('before');
    $('.avatar-btn').click();
    (await until(() => button('Báo lỗi'), 'the settings')).click();
    const dialog = await until(() => $('.bug-dialog'), 'the bug dialog');
    $('.avatar-btn').click();
    await until(() => !$('.rack-slots .panel') && $('.rack-slots .unit:not(.blank)'), 'the rack behind the dialog');
    const field = dialog.querySelector('textarea');
    field.focus();
    await Promise.all(
      document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished),
    );
    await report('held');
    let told = false;
    window.addEventListener(
      'keydown',
      async (event) => {
        if (event.key !== 'F9' || told) return;
        told = true;
        const focused = document.activeElement;
        say(`MESSAGE ${JSON.stringify({
          text: field.value,
          focus: focused === field ? 'the message' : `${focused?.tagName.toLowerCase()}.${focused?.className}`,
        })}`);
        await frame();
        await frame();
        say('DRAWN');
        await until(() => !$('.bug-dialog'), 'the dialog closed');
        await report('after');
      },
      true,
    );
    const add = button('Thêm ảnh').getBoundingClientRect();
    const message = field.getBoundingClientRect();
    say(`AT ${Math.round(add.left + add.width / 2)} ${Math.round(add.top + add.height / 2)} ` +
      `${Math.round(message.right - 20)} ${Math.round(message.bottom - 20)}`);
  })().catch((err) => say(`FAIL - ${err.message}`));
})();
