// Runs in the real page: puts the stored choices in place, waits for the rack's units, focuses the
// motion key, then reports every 300 ms what moves: the page's stylesheet animations, the screens'
// vector drawings, where one of each stands, and what a user could see change.
(function () {
  if (storeChoices({ 'kvo-hub-lang': 'en', 'kvo-hub-motion': 'on' })) return;
  const { say, $, until } = probeKit('__test_say');
  const units = __UNITS__;

  function state() {
    const running = document.getAnimations().filter((a) => a.playState === 'running');
    // The first moving element of the screens in document order, and its first movement.
    const mover = [...document.querySelectorAll('.panel-art *')].find((el) => el.getAnimations().length);
    const screenAnimation = mover && mover.getAnimations()[0];
    const vectors = [...document.querySelectorAll('.panel-art svg')].filter((svg) => svg.querySelector('animate, animateTransform'));
    const active = document.activeElement;
    return {
      hidden: document.hidden,
      running: running.length,
      pending: document.getAnimations().filter((a) => a.pending).length,
      screenTime: screenAnimation ? Math.round(screenAnimation.currentTime) : null,
      vectors: vectors.length,
      vectorsPaused: vectors.filter((svg) => svg.animationsPaused()).length,
      vectorTime: vectors.length ? Math.round(vectors[0].getCurrentTime() * 1000) : null,
      stored: localStorage.getItem('kvo-hub-motion'),
      motionKey: Boolean($('.motion-btn.on')),
      noMotion: Boolean($('.no-motion')),
      focused: active ? active.className || active.tagName : '',
    };
  }

  until(() => document.querySelectorAll('.rack-slots .unit:not(.blank)').length >= units, 'the rack')
    .then(() => document.fonts.ready)
    .then(() => {
      $('.motion-btn').focus();
      setInterval(() => say('STATE ' + JSON.stringify(state())), 300);
    })
    .catch((error) => say('NOT READY ' + error.message));
})();
