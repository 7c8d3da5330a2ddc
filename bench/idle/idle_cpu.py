#!/usr/bin/env python3
"""Idle CPU of the whole process tree (the web view's helpers included) while the real program rests
on the main screen with 12 products listed (none with an update, no update banner), motion on and
off, compositing on and off, under a private Xvfb. Reported as a share of one core, the median of
interleaved runs; a bare GTK window with an empty web view is measured alongside as the floor."""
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
from xsession import descendants, run_interleaved, start_xvfb, stop_process, write_probe  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UNITS = 12
SETTLE_SECONDS = 3.0
MEASURE_SECONDS = 10.0
READY_TIMEOUT = 60
START_ATTEMPTS = 3  # a start under a loaded machine now and then never shows the rack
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


class Config:
    def __init__(self, name, argv, display, motion=None):
        self.name, self.argv = name, argv
        self.root = tempfile.mkdtemp(prefix="kvo-idle-")
        home, runtime = os.path.join(self.root, "home"), os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        account = os.path.join(home, "Library", "Application Support", "MorvainAudio")
        os.makedirs(account)
        with open(os.path.join(account, "account.json"), "w") as out:
            json.dump({"schema": 1, "email": "bench@example.com", "name": "Bench"}, out)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_", "DBUS_"))}
        self.env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1",
                        KVO_HUB_CATALOG=catalog(self.root))
        if motion is not None:
            self.argv = argv + [write_probe(os.path.join(HERE, "idle_probe.js"), os.path.join(self.root, "probe.js"),
                                            {"__MOTION__": motion, "__UNITS__": str(UNITS)})]
        self.samples = []

    def run(self, keep=True):
        for attempt in range(START_ATTEMPTS):
            try:
                return self._run(keep)
            except RuntimeError as failure:
                if attempt + 1 == START_ATTEMPTS:
                    raise
                print(f"# {failure}; starting again", file=sys.stderr)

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
            time.sleep(SETTLE_SECONDS)
            before = cpu_ticks(descendants(process.pid))
            started = time.monotonic()
            time.sleep(MEASURE_SECONDS)
            used = cpu_seconds_between(before, cpu_ticks(descendants(process.pid)))
            share = used / (time.monotonic() - started)
        finally:
            stop_process(process, 15)
        if keep:
            self.samples.append(share)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    xvfb, display = start_xvfb()
    configs = [
        Config("motion on,  compositing on", [args.app, "compositing"], display, "on"),
        Config("motion off, compositing on", [args.app, "compositing"], display, "off"),
        Config("motion on,  compositing off", [args.app, "no-compositing"], display, "on"),
        Config("motion off, compositing off", [args.app, "no-compositing"], display, "off"),
    ]
    if args.bare:
        configs.append(Config("bare window (floor)", [args.bare], display))
    try:
        run_interleaved(configs, args.runs)
        print(f"whole-tree CPU over {MEASURE_SECONDS:.0f} s idle, {UNITS} units, share of one core "
              f"(median of {args.runs} interleaved runs)")
        for config in configs:
            print(f"  {config.name:<30} {100 * statistics.median(config.samples):6.2f} %"
                  f"   runs: {', '.join(f'{100 * s:.2f}' for s in config.samples)}")
    finally:
        for config in configs:
            config.close()
        stop_process(xvfb)


if __name__ == "__main__":
    main()
