#!/usr/bin/env python3
"""Where the sign-in screen's time goes after the first paint, in the real page under a private Xvfb
(the window-test harness with a probe script, empty HOME: a first run). For each run: the document's
first paint (load, then two frames), the sign-in card in the document, and the frame that draws it
(from the first animation frame after the card to the next). Then the same with one group of the
screen's backgrounds and shadows left out, to show what each costs that frame. Medians of
interleaved runs; a breakdown, with no target of its own (the targets are startup.py's).
Run: python3 bench/startup/signin_breakdown.py --harness <kvo-e2e-harness> [--runs 9]"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from xsession import start_xvfb, stop_process  # noqa: E402

TIMING = r"""
(function () {
  const say = (passed, lines) => window.webkit.messageHandlers.kvo.postMessage(
    JSON.stringify({cmd: '__test_done', args: {passed: passed, failed: 1 - passed, lines: lines}}));
  const marks = {};
  const mark = (name) => { marks[name] = performance.now(); };
  window.addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {
    mark('paint');
    const started = Date.now();
    (function watch() {
      if (!document.querySelector('.welcome-card')) {
        if (Date.now() - started > 20000) return say(0, ['FAIL - no sign-in card']);
        return setTimeout(watch, 1);
      }
      mark('card');
      document.fonts.ready.then(() => requestAnimationFrame(() => { mark('frame');
        requestAnimationFrame(() => { mark('drawn'); say(1, ['TIMES ' + JSON.stringify(marks)]); }); }));
    })();
  })));
})();
"""

# Left out in turn: (name, stylesheet added at the document's end).
VARIANTS = [
    ("as shipped", ""),
    ("without the card's shadow", ".welcome-card{box-shadow:none!important}.welcome-card::after{display:none!important}"),
    ("without the card's inner backgrounds and shadows",
     ".welcome-card *,.welcome-card *::before,.welcome-card *::after{box-shadow:none!important;"
     "background:none!important}"),
    ("without the rack bands", ".login-wrap::before{display:none!important}"),
    ("without the vignette",
     ".login-wrap::after{background:url(/tex/cheek-left.png) left top/30px 512px repeat-y,"
     "url(/tex/cheek-right.png) right -190px/30px 512px repeat-y!important}"),
    ("without the cheeks",
     ".login-wrap::after{background:radial-gradient(700px 420px at 50% 50%,transparent 40%,"
     "rgba(0,0,0,.55))!important}"),
    ("without any of them",
     ".login-wrap,.login-wrap *,.login-wrap::before,.login-wrap::after,.login-wrap *::before,"
     ".login-wrap *::after{background:none!important;box-shadow:none!important;filter:none!important}"),
]


def probe(root, index, css):
    path = os.path.join(root, f"probe-{index}.js")
    style = ("(function(){const s=document.createElement('style');s.textContent=" + json.dumps(css) +
             ";document.head.appendChild(s);})();\n") if css else ""
    with open(path, "w") as out:
        out.write(style + TIMING)
    return path


def one_run(harness, script, env):
    result = subprocess.run([harness, "script", script], env=env, capture_output=True, text=True, timeout=60)
    for line in result.stdout.splitlines():
        if line.startswith("TIMES "):
            return json.loads(line[len("TIMES "):])
    raise RuntimeError(f"no times from {script}: {result.stdout[-300:]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="kvo-signin-")
    try:
        xvfb, display = start_xvfb()
    except BaseException:
        shutil.rmtree(root, ignore_errors=True)
        raise
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_", "DBUS_"))}
        env.update(DISPLAY=display, NO_AT_BRIDGE="1")
        scripts = [probe(root, i, css) for i, (_, css) in enumerate(VARIANTS)]
        samples = [[] for _ in VARIANTS]
        # Each variant keeps its own HOME and runtime folder across its runs, as startup.py does.
        envs = []
        for i in range(len(VARIANTS)):
            home, runtime = os.path.join(root, f"home-{i}"), os.path.join(root, f"run-{i}")
            os.makedirs(home)
            os.makedirs(runtime, mode=0o700)
            envs.append(dict(env, HOME=home, XDG_RUNTIME_DIR=runtime))
        for round_ in range(args.runs + 1):  # the first round warms up
            for i, script in enumerate(scripts):
                times = one_run(args.harness, script, envs[i])
                if round_:
                    samples[i].append(times)
        median = lambda i, key: statistics.median(t[key[1]] - t[key[0]] for t in samples[i])  # noqa: E731
        print(f"sign-in screen after the first paint, ms (medians of {args.runs} interleaved runs)")
        print(f"  {'':<50} {'paint to card':>13} {'card frame':>11} {'saves':>6}")
        shipped = median(0, ("frame", "drawn"))
        for i, (name, _) in enumerate(VARIANTS):
            frame = median(i, ("frame", "drawn"))
            print(f"  {name:<50} {median(i, ('paint', 'card')):13.1f} {frame:11.1f} {shipped - frame:6.1f}")
        return 0
    finally:
        stop_process(xvfb)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
