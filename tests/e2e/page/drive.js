// Drives the real page for the harness modes "bug-drop" and "self-update" (the harness puts the
// mode in window.__kvo_e2e_mode). The harness answers the account and product-list commands.
(function () {
  const post = (cmd, args) => window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({ cmd, args }));
  const say = (line) => post('__test_say', { line });
  const done = (ok, line) => post('__test_done', { passed: ok ? 1 : 0, failed: ok ? 0 : 1, lines: [(ok ? 'ok - ' : 'FAIL - ') + line] });

  // The first run ends when the language is stored: start again straight into the main screen.
  if (!localStorage.getItem('kvo-hub-lang')) {
    localStorage.setItem('kvo-hub-lang', 'en');
    location.reload();
    return;
  }

  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const started = Date.now();
  function until(find, then, what) {
    const found = find();
    if (found) then(found);
    else if (Date.now() - started > 120000) done(false, `timed out waiting for ${what} (120 s)`);
    else setTimeout(() => until(find, then, what), 50);
  }

  if (window.__kvo_e2e_mode === 'self-update') {
    until(() => button('Update & restart'), (key) => {
      say('UPDATE_PRESSED');
      key.click();
    }, 'the update banner');
    return;
  }

  // A real drag of a file from another program onto the open dialog: the file is attached.
  until(() => document.querySelector('.avatar-btn'), (avatar) => {
    avatar.click();
    until(() => button('Report a bug'), (report) => {
      report.click();
      until(() => document.querySelector('.bug-dialog'), (dialog) => {
        let marked = false;
        let dropped = null;
        new MutationObserver(() => {
          if (dialog.classList.contains('drag')) marked = true;
        }).observe(dialog, { attributes: true, attributeFilter: ['class'] });
        document.addEventListener('drop', (event) => {
          dropped = { files: event.dataTransfer?.files?.length ?? 0, types: [...(event.dataTransfer?.types ?? [])] };
        }, true);
        const box = dialog.getBoundingClientRect();
        say(`DIALOG ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)} ` +
            `${window.innerWidth} ${window.innerHeight}`);
        until(() => dropped, () => {
          const attached = () => dialog.querySelector('.shot img');
          const report = () => {
            const image = attached();
            const lines = [
              `${image?.alt === 'dropped-screenshot.png' ? 'ok' : 'FAIL'} - the dropped file is attached ` +
                `(${image ? `as "${image.alt}"` : 'nothing attached'}; types ${dropped.types.join(', ')})`,
              `${dialog.classList.contains('drag') ? 'FAIL' : 'ok'} - no "drag" mark is left after the drop`,
              `${marked ? 'ok' : 'FAIL'} - the dialog was marked while the file was dragged over it`,
            ];
            const failed = lines.filter((line) => line.startsWith('FAIL')).length;
            post('__test_done', { passed: lines.length - failed, failed, lines });
          };
          const waited = Date.now();
          const settle = () => (attached() || Date.now() - waited > 60000 ? setTimeout(report, 300) : setTimeout(settle, 50));
          settle();
        }, 'the drop');
      }, 'the bug dialog');
    }, 'the settings panel');
  }, 'the main screen');
})();
