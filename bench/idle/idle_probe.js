// Sets the stored choices (reloading once when they differ), then reports once the rack shows its units.
(function () {
  if (storeChoices({ 'kvo-hub-lang': 'en', 'kvo-hub-motion': '__MOTION__' })) return;
  const say = (line) =>
    window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({ cmd: '__bench_say', args: { line } }));
  const started = Date.now();
  (function poll() {
    const units = document.querySelectorAll('.rack-slots .unit:not(.blank)').length;
    if (units >= __UNITS__) say('READY ' + units + ' ' + (document.querySelector('.update-banner, .new-chip') ? 'busy' : 'calm'));
    else if (Date.now() - started > 30000) say('NOT READY ' + units);
    else setTimeout(poll, 100);
  })();
})();
