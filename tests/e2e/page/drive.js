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
    else if (Date.now() - started > 30000) done(false, `timed out waiting for ${what}`);
    else setTimeout(() => until(find, then, what), 50);
  }

  if (window.__kvo_e2e_mode === 'self-update') {
    until(() => button('Update & restart'), (key) => {
      say('UPDATE_PRESSED');
      key.click();
    }, 'the update banner');
    return;
  }

  // A real drag from another program: the drop reaches the dialog. Whether this web view hands
  // the page the file itself (WebKitGTK under Xvfb gives only its address) is reported apart.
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
        dialog.addEventListener('drop', (event) => {
          dropped = { files: event.dataTransfer?.files?.length ?? 0, types: [...(event.dataTransfer?.types ?? [])] };
        }, true);
        const box = dialog.getBoundingClientRect();
        say(`DIALOG ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)} ` +
            `${window.innerWidth} ${window.innerHeight}`);
        until(() => dropped, () => {
          setTimeout(() => {
            const image = dialog.querySelector('.shot img');
            const lines = [
              `ok - the drop reaches the dialog, not the shell (types ${dropped.types.join(', ')})`,
              `${dialog.classList.contains('drag') ? 'FAIL' : 'ok'} - no "drag" mark is left after the drop`,
              `# the web view handed the page ${dropped.files} file(s) with the drop; the dialog was ` +
                `${marked ? '' : 'not '}marked while dragging; ` +
                (image ? `the file is attached as "${image.alt}"` : 'no file was attached'),
            ];
            const failed = lines.filter((line) => line.startsWith('FAIL')).length;
            post('__test_done', { passed: 2 - failed, failed, lines });
          }, 1500);
        }, 'the drop');
      }, 'the bug dialog');
    }, 'the settings panel');
  }, 'the main screen');
})();
