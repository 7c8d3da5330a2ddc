#!/usr/bin/env python3
"""The real program resting on the main screen with 12 products listed (none with an update, no update
banner), motion on and off, compositing on and off, and with motion on its window fully covered by
another window and minimised, under a private Xvfb with openbox, against a bare GTK window with an empty
web view. For each: the CPU share of one core of the whole process tree (the web view's helpers
included) and of the X server, the frames drawn into the window per second (X damage reports), and the
peak resident memory of the tree at the end. Medians of interleaved runs; each target printed with "met"
or "MISSED", exit status 1 when one is missed."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from frames import FrameCounter, Screen  # noqa: E402
from xsession import descendants, run_interleaved, start_xvfb, stop_process, write_probe  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UNITS = 12
SETTLE_SECONDS = 3.0
MEASURE_SECONDS = 8.0
WINDOW_SIZE = (1120, 720)
READY_TIMEOUT = 60
START_ATTEMPTS = 3  # a start under a loaded machine now and then never shows the rack
# The shipped setting (compositing off). Motion off, the main screen rests: program and X server
# together below 1 % of a core. Motion on, the screens move: at least 10 frames a second (a page
# starved of CPU draws fewer). Peak memory of the tree at the main screen against the bare window,
# as at start-up.
STILL_CPU_TARGET = 0.01
# A window nobody sees (fully covered, minimised) with motion on rests like motion off measured beside
# it: program and X server together at most this share of a core above it.
UNSEEN_CPU_ABOVE_STILL = 0.01
MOVING_FPS_TARGET = 10.0
MEMORY_TARGET = 1.15
ICONS = ["bus", "vocal", "meter", "eq", "app", "bus", "meter"]


def catalog(root):
    """Twelve released products with local feeds: the maker's five, then seven more."""
    base = os.path.join(root, "hosting")
    os.makedirs(os.path.join(base, "updates"))
    rows = [{"id": pid, "name": name, "kind": kind, "icon": icon} for pid, name, kind, icon in (
        ("kvo-glimra", "KVO Glimra", "plugin", "bus"), ("kvo-vossel", "KVO Vossel", "plugin", "vocal"),
        ("kvo-tamrik", "KVO Tamrik", "plugin", "meter"), ("pellow", "Pellow", "app", "app"),
        ("nadrel", "KVO Nadrel", "app", "app"))]
    rows += [{"id": f"extra-{i}", "name": f"Extra {i}", "kind": "app" if icon == "app" else "plugin", "icon": icon}
             for i, icon in enumerate(ICONS)]
    for row in rows:
        row.update(feed=f"updates/{row['id']}.json", feed_kind="plugin",
                   category={"vi": "Thử", "en": "Test"}, formats=["VST3"] if row["kind"] == "plugin" else [])
        with open(os.path.join(base, row["feed"]), "w") as feed:
            json.dump({"version": "1.0.0", "macos": f"download/{row['id']}.dmg"}, feed)
    path = os.path.join(root, "catalog.json")
    with open(path, "w") as out:
        json.dump({"base_url": "file://" + base + "/", "products": rows}, out)
    return path


def signed_in_home(root):
    """A home and a runtime folder under `root`, the home holding a signed-in account: the program
    opens on the main screen. Answers (home, runtime)."""
    home, runtime = os.path.join(root, "home"), os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    account = os.path.join(home, "Library", "Application Support", "MorvainAudio")
    os.makedirs(account)
    with open(os.path.join(account, "account.json"), "w") as out:
        json.dump({"schema": 1, "email": "bench@example.com", "name": "Bench"}, out)
    return home, runtime


def with_start_attempts(run, label):
    """`run()`, tried again when a start fails (RuntimeError) up to START_ATTEMPTS times."""
    for attempt in range(START_ATTEMPTS):
        try:
            return run()
        except RuntimeError as failure:
            if attempt + 1 == START_ATTEMPTS:
                raise
            print(f"# {label}{failure}; starting again", file=sys.stderr)


def cpu_ticks(pids):
    """CPU ticks (user + system) of each process in `pids` that is still there."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, ValueError, IndexError):
            continue
    return ticks


def cpu_seconds_between(before, after):
    """CPU time used between two readings: a process that ended meanwhile counts for nothing
    (its ticks can't be read any more), one that started counts from zero."""
    ticks = sum(now - before.get(pid, 0) for pid, now in after.items())
    return max(ticks, 0) / os.sysconf("SC_CLK_TCK")


def peak_rss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as status:
                total += next((int(line.split()[1]) for line in status if line.startswith("VmHWM:")), 0)
        except OSError:
            continue
    return total / 1024


class Sample:
    def __init__(self, cpu, x_cpu, fps, memory):
        self.cpu, self.x_cpu, self.fps, self.memory = cpu, x_cpu, fps, memory


class Config:
    def __init__(self, name, argv, display, xvfb, motion=None, no_compositing=False, window=None):
        """`window`: None (shown), "covered" (another window over the whole screen) or "minimised"."""
        self.name, self.argv, self.display, self.xvfb, self.window = name, argv, display, xvfb, window
        self.root = tempfile.mkdtemp(prefix="kvo-idle-")
        home, runtime = signed_in_home(self.root)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_", "DBUS_"))}
        self.env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1",
                        KVO_HUB_CATALOG=catalog(self.root))
        if no_compositing:
            self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        if motion is not None:
            self.argv = argv + [write_probe(os.path.join(HERE, "idle_probe.js"), os.path.join(self.root, "probe.js"),
                                            {"__MOTION__": motion, "__UNITS__": str(UNITS)})]
        self.samples = []

    def run(self, keep=True):
        return with_start_attempts(lambda: self._run(keep), "")

    def _window(self):
        screen = Screen(self.display)
        try:
            deadline = time.monotonic() + READY_TIMEOUT
            while time.monotonic() < deadline:
                # The program's own window, not a frame of the window manager's of the same size.
                found = [w for w, width, height in screen.shown_windows(managed_only=True, clients=True)
                         if (width, height) == WINDOW_SIZE and "WM_STATE(" in self._x("xprop", "-id", str(w), "WM_STATE")]
                if found:
                    return found[0]
                time.sleep(0.05)
        finally:
            screen.close()
        raise RuntimeError(f"{self.name}: no window of {WINDOW_SIZE} was shown")

    def _run(self, keep):
        process = subprocess.Popen(self.argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        try:
            if "probe.js" in self.argv[-1]:
                deadline = time.monotonic() + READY_TIMEOUT
                line = ""
                for line in process.stdout:
                    if line.startswith(("READY", "NOT READY")) or time.monotonic() > deadline:
                        break
                if not line.startswith("READY"):
                    raise RuntimeError(f"{self.name}: the rack did not come up ({line.strip()})")
                if "calm" not in line:
                    raise RuntimeError(f"{self.name}: an update chip or banner is showing")
            window = self._window()
            counter = FrameCounter(self.display, window)
            cover = self._hide(window)
            try:
                time.sleep(SETTLE_SECONDS)
                before = cpu_ticks(descendants(process.pid))
                x_before = cpu_ticks([self.xvfb.pid])
                started = time.monotonic()
                frames = counter.count(MEASURE_SECONDS)
                tree = descendants(process.pid)
                used = cpu_seconds_between(before, cpu_ticks(tree))
                x_used = cpu_seconds_between(x_before, cpu_ticks([self.xvfb.pid]))
                elapsed = time.monotonic() - started
                memory = peak_rss_mib(tree)
            finally:
                counter.close()
                if cover:
                    stop_process(cover, 15)
        finally:
            stop_process(process, 15)
        if keep:
            self.samples.append(Sample(used / elapsed, x_used / elapsed, frames / elapsed, memory))

    def _x(self, *argv):
        return subprocess.run(list(argv), env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True,
                              timeout=READY_TIMEOUT).stdout

    def _until(self, predicate, what):
        deadline = time.monotonic() + READY_TIMEOUT
        while not predicate():
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.name}: {what} did not happen")
            time.sleep(0.05)

    def _hide(self, window):
        """Covers or minimises the program's window as the configuration asks; the covering
        window's process, to be stopped after the measurement, or None."""
        if self.window == "covered":
            cover = subprocess.Popen(["xmessage", "-geometry", "1920x1080+0+0", "-name", "cover", "covering"],
                                     env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                self._until(lambda: self._x("xdotool", "search", "--onlyvisible", "--name", "^cover$").strip(),
                            "the covering window")
            except BaseException:
                stop_process(cover, 15)
                raise
            return cover
        if self.window == "minimised":
            self._x("xdotool", "windowminimize", str(window))
            self._until(lambda: "_NET_WM_STATE_HIDDEN" in self._x("xprop", "-id", str(window), "_NET_WM_STATE"),
                        "minimising")
        return None

    def median(self, field):
        return statistics.median(getattr(sample, field) for sample in self.samples)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def start_openbox(display):
    """openbox on `display` (minimising needs a window manager), once it manages the screen."""
    home = tempfile.mkdtemp(prefix="kvo-idle-wm-")
    env = dict(os.environ, DISPLAY=display, HOME=home)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + READY_TIMEOUT
    while "window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                            capture_output=True, text=True).stdout:
        if wm.poll() is not None or time.monotonic() > deadline:
            stop_process(wm, 10)
            shutil.rmtree(home, ignore_errors=True)
            raise RuntimeError("openbox did not start")
        time.sleep(0.1)
    wm.home = home
    return wm


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    xvfb, display = start_xvfb()
    configs = []
    window_manager = None
    try:
        window_manager = start_openbox(display)
        configs += [
            Config("motion on,  compositing off", [args.app, "no-compositing"], display, xvfb, "on"),
            Config("motion off, compositing off", [args.app, "no-compositing"], display, xvfb, "off"),
            Config("motion on,  covered", [args.app, "no-compositing"], display, xvfb, "on", window="covered"),
            Config("motion on,  minimised", [args.app, "no-compositing"], display, xvfb, "on", window="minimised"),
            Config("motion on,  compositing on", [args.app, "compositing"], display, xvfb, "on"),
            Config("motion off, compositing on", [args.app, "compositing"], display, xvfb, "off"),
            Config("bare window, no compositing", [args.bare], display, xvfb, no_compositing=True),
        ]
        run_interleaved(configs, args.runs)
        print(f"main screen, {UNITS} units, {MEASURE_SECONDS:.0f} s after {SETTLE_SECONDS:.0f} s of rest; share of one "
              f"core; medians of {args.runs} interleaved runs")
        print(f"  {'':<30} {'program':>8} {'X server':>9} {'both':>7} {'frames/s':>9} {'peak RSS':>9}")
        for config in configs:
            cpu, x_cpu = config.median("cpu"), config.median("x_cpu")
            both = statistics.median(s.cpu + s.x_cpu for s in config.samples)
            print(f"  {config.name:<30} {100 * cpu:7.2f}% {100 * x_cpu:8.2f}% {100 * both:6.2f}% "
                  f"{config.median('fps'):9.1f} {config.median('memory'):5.0f} MiB")
        for config in configs:
            print(f"  runs, {config.name:<28} " + ", ".join(
                f"{100 * s.cpu:.1f}%+{100 * s.x_cpu:.1f}% {s.fps:.1f}/s" for s in config.samples))
        moving, still, covered, minimised, bare = configs[0], configs[1], configs[2], configs[3], configs[-1]
        both = {config.name: statistics.median(s.cpu + s.x_cpu for s in config.samples) for config in configs}
        still_both = both[still.name]
        memory = max(moving.median("memory"), still.median("memory")) / bare.median("memory")
        print()
        def unseen(share):
            return f"{100 * share:5.2f} % <= {100 * still_both:.2f} % (motion off) + {100 * UNSEEN_CPU_ABOVE_STILL:.2f} %"

        missed = 0
        for label, value, shown, ok in (
                ("motion off: program + X server CPU", still_both, f"{100 * still_both:5.2f} % <= "
                 f"{100 * STILL_CPU_TARGET:.2f} %", still_both <= STILL_CPU_TARGET),
                ("covered, motion on: program + X", both[covered.name], unseen(both[covered.name]),
                 both[covered.name] <= still_both + UNSEEN_CPU_ABOVE_STILL),
                ("minimised, motion on: program + X", both[minimised.name], unseen(both[minimised.name]),
                 both[minimised.name] <= still_both + UNSEEN_CPU_ABOVE_STILL),
                ("motion on: frames a second", moving.median("fps"), f"{moving.median('fps'):5.1f} >= "
                 f"{MOVING_FPS_TARGET:.1f}", moving.median("fps") >= MOVING_FPS_TARGET),
                ("main screen peak memory / bare", memory, f"{memory:5.2f} <= {MEMORY_TARGET:.2f}",
                 memory <= MEMORY_TARGET)):
            missed += not ok
            print(f"target {label:<36} {shown}  {'met' if ok else 'MISSED'}")
        return 1 if missed else 0
    finally:
        for config in configs:
            config.close()
        if window_manager:
            stop_process(window_manager, 10)
            shutil.rmtree(window_manager.home, ignore_errors=True)
        stop_process(xvfb)


if __name__ == "__main__":
    sys.exit(main())
