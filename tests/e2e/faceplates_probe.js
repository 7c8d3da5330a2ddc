// Runs in the real page: puts the stored choices in place (reloading once when they differ), waits
// for the rack's units and their fonts, then reports what the faceplates show, again on every resize.
(function () {
  if (storeChoices({ 'kvo-hub-lang': '__LANG__', 'kvo-hub-motion': '__MOTION__' })) return;
  const units = __UNITS__;

  function post(cmd, args) {
    window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({ cmd, args }));
  }
  const say = (line) => post('__test_say', { line });

  function facts() {
    const list = [...document.querySelectorAll('.rack-slots .unit:not(.blank)')];
    const art = (unit) => unit.querySelector('.panel-art');
    const moving = document.getAnimations().filter((a) => a.effect && a.effect.target &&
      a.effect.target.closest && a.effect.target.closest('.panel-art') && a.playState === 'running');
    return {
      width: window.innerWidth,
      noMotion: Boolean(document.querySelector('.no-motion')),
      units: list.map((unit) => ({
        tone: [...unit.classList].find((c) => c.startsWith('tone-')) || '',
        dark: unit.classList.contains('dark-true'),
        screen: art(unit) ? (art(unit).querySelector('.screen') || { className: '' }).className : 'none',
        shown: art(unit) ? getComputedStyle(art(unit)).display !== 'none' : false,
        opacity: art(unit) && art(unit).querySelector('.screen')
          ? Number(getComputedStyle(art(unit).querySelector('.screen')).opacity) : -1,
        ears: unit.querySelectorAll(':scope > .ear').length,
      })),
      tabCounts: Boolean(document.querySelector('.tabs em')) &&
        getComputedStyle(document.querySelector('.tabs em')).display !== 'none',
      vectorMoves: document.querySelectorAll('.panel-art animate, .panel-art animateTransform').length,
      cssMoves: moving.length,
      hotPulses: document.getAnimations().filter((a) => a.effect && a.effect.target &&
        a.effect.target.classList && a.effect.target.classList.contains('hot') &&
        a.effect.target.classList.contains('led')).length,
    };
  }

  const started = Date.now();
  function ready() {
    return document.querySelectorAll('.rack-slots .unit:not(.blank)').length >= units;
  }
  function poll() {
    if (ready()) {
      document.fonts.ready.then(() => {
        say('FACTS ' + JSON.stringify(facts()));
        window.addEventListener('resize', () => setTimeout(() => say('FACTS ' + JSON.stringify(facts())), 300));
      });
    } else if (Date.now() - started > 120000) {
      say('NOT READY after ' + (Date.now() - started) + ' ms: ' + document.body.innerText.replace(/\s+/g, ' ').slice(0, 200));
    } else {
      setTimeout(poll, 100);
    }
  }
  poll();
})();
