#!/usr/bin/env python3
"""The app command's warm start: with nothing changed, `bash scripts/app` to its window against the
program started directly (the same installed stand-in program, the same environment, no stand-in
servers), interleaved, medians. The window counts as there once X maps a window named "KVO Hub".
Target: the app command within 3x the direct start. Prints "met" or "MISSED" and exits 1 on a miss.

    python3 bench/app_start/warm_start.py [--runs N]

Needs a display; without one it runs itself under xvfb-run. The first app run (not measured) builds
and installs whatever is out of date."""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.join(ROOT, "build", "standin")
PROGRAM = os.path.join(BUILD, "program", "kvo-hub", "kvo-hub")
TARGET_RATIO = 3.0
WINDOW_TIMEOUT = 600  # the first run may build


def window_shown():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^KVO Hub$"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def wait_gone(timeout=30):
    deadline = time.monotonic() + timeout
    while window_shown() and time.monotonic() < deadline:
        time.sleep(0.05)


def timed(command, env):
    """Seconds from the start of `command` to its window; then the command is ended."""
    wait_gone()
    os.makedirs(BUILD, exist_ok=True)
    log = open(os.path.join(BUILD, "bench-app-start.log"), "a")
    started = time.monotonic()
    process = subprocess.Popen(command, cwd=ROOT, env=env, stdout=log, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        while not window_shown():
            if process.poll() is not None:
                sys.exit("%s ended (%d) before its window showed: see %s" % (command[0], process.returncode, log.name))
            if time.monotonic() - started > WINDOW_TIMEOUT:
                sys.exit("%s showed no window in %d s" % (command[0], WINDOW_TIMEOUT))
            time.sleep(0.01)
        return time.monotonic() - started
    finally:
        # The app command stops its program and stand-ins when told to end.
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        log.close()


def stand_in_environment():
    """The environment scripts/app gives its program (scripts/app, standin_environment)."""
    home = os.path.join(BUILD, "home")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
               XDG_CONFIG_HOME=home + "/.config", XDG_STATE_HOME=home + "/.local/state",
               XDG_RUNTIME_DIR=os.path.join(BUILD, "run"), GSETTINGS_BACKEND="memory",
               KVO_STANDIN_ROOT=os.path.join(BUILD, "system-root"), KVO_STANDIN_TRASH=os.path.join(BUILD, "Trash"))
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable] + sys.argv)

    app = ["bash", os.path.join(ROOT, "scripts", "app")]
    first = timed(app, dict(os.environ))
    print("first app run (builds what is out of date, not measured): %.2f s" % first)
    direct_env = stand_in_environment()
    if len(direct_env["XDG_RUNTIME_DIR"]) + 40 >= 108 or not os.path.isdir(direct_env["XDG_RUNTIME_DIR"]):
        sys.exit("the stand-in runtime folder is not %s: run from a shorter path" % direct_env["XDG_RUNTIME_DIR"])
    app_times, direct_times = [], []
    for i in range(args.runs):
        order = [("app", app, dict(os.environ)), ("direct", [PROGRAM], direct_env)]
        if i % 2:
            order.reverse()
        for name, command, env in order:
            (app_times if name == "app" else direct_times).append(timed(command, env))
    app_median = statistics.median(app_times)
    direct_median = statistics.median(direct_times)
    ratio = app_median / direct_median
    print("runs (interleaved): %d each" % args.runs)
    print("  scripts/app to window, warm:  " + " ".join("%.2f" % t for t in app_times) + "  median %.2f s" % app_median)
    print("  program started directly:     " + " ".join("%.2f" % t for t in direct_times) + "  median %.2f s" % direct_median)
    verdict = "met" if ratio <= TARGET_RATIO else "MISSED"
    print("warm app start / direct start: %.2fx (target <= %.1fx): %s" % (ratio, TARGET_RATIO, verdict))
    return 0 if verdict == "met" else 1


if __name__ == "__main__":
    sys.exit(main())
