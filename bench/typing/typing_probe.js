// Sets the stored choices (reloading once when they differ), opens the bug dialog over the rack,
// hides the message's caret (its blinking would change the pixels the benchmark watches), and
// reports where the message lies; later reports the message once every character has arrived.
(function () {
  if (storeChoices({ 'kvo-hub-lang': 'en', 'kvo-hub-motion': '__MOTION__' })) return;
  const { say, $, button, frame, until } = probeKit('__bench_say');

  (async () => {
    await until(() => document.querySelectorAll('.rack-slots .unit:not(.blank)').length >= __UNITS__, 'the rack');
    await document.fonts.ready;
    if ($('.update-banner, .new-chip')) throw new Error('an update chip or banner is showing');
    $('.avatar-btn').click();
    (await until(() => button('Report a bug'), 'the settings')).click();
    await until(() => $('.bug-dialog'), 'the bug dialog');
    $('.avatar-btn').click();
    await until(() => !$('.rack-slots .panel') && $('.rack-slots .unit:not(.blank)'), 'the rack behind the dialog');
    const style = document.createElement('style');
    style.textContent = '.bug-message { caret-color: transparent; }';
    document.head.appendChild(style);
    const field = $('.bug-dialog textarea');
    field.focus();
    field.addEventListener('input', () => {
      if (field.value.length >= __CHARS__) say('TYPED ' + JSON.stringify(field.value));
    });
    // The dialog's fade-in over.
    await Promise.all(
      document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished),
    );
    await frame();
    await frame();
    const r = field.getBoundingClientRect();
    const x = Math.ceil(r.left) + 2;
    const y = Math.ceil(r.top) + 2;
    say(`FIELD ${x} ${y} ${Math.floor(r.right) - 2 - x} ${Math.floor(r.bottom) - 2 - y}`);
  })().catch((err) => say('NOT READY ' + err.message));
})();
