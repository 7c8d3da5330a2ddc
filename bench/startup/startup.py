#!/usr/bin/env python3
"""Start-up benchmark under a private Xvfb: time to first paint and peak resident memory of the
whole process tree (the web view's helper processes included), the application against a bare
GTK window with an empty WebKitGTK page, with and without compositing. For the application also
the moment its sign-in screen is drawn (empty HOME: no account), and the stages of its start
when it prints them ("STAGE <name> <ns>"). Medians of interleaved warm runs; each target printed
with "met" or "MISSED", exit status 1 when one is missed. --compare runs another build of the
start-up app alongside (e.g. the one before a change)."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from xsession import descendants, run_interleaved, start_xvfb, stop_process  # noqa: E402

SETTLE_SECONDS = 1.0  # after the first paint, so that memory reaches its start-up level
PAINT_TIMEOUT = 60
# Against the bare window without compositing, which is how the program ships.
PAINT_TARGET = 1.10
SIGN_IN_TARGET = 1.20
MEMORY_TARGET = 1.15


def peak_rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def one_run(argv, env, marks):
    """Milliseconds from the start to each of `marks` (the first one is the first paint), the start's
    stages, and the peak memory in MiB."""
    started = time.time_ns()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        seen, stages = {}, {}
        deadline = time.monotonic() + PAINT_TIMEOUT
        for line in process.stdout:
            words = line.split()
            if len(words) == 2 and words[0] in marks and words[1].isdigit():
                seen.setdefault(words[0], (int(words[1]) - started) / 1e6)
            elif len(words) == 3 and words[0] == "STAGE" and words[2].isdigit():
                stages.setdefault(words[1], (int(words[2]) - started) / 1e6)
            if all(mark in seen for mark in marks) or time.monotonic() > deadline:
                break
        time.sleep(SETTLE_SECONDS)
        rss = peak_rss_kib(descendants(process.pid))
    finally:
        stop_process(process, 15)
    missing = [mark for mark in marks if mark not in seen]
    if missing:
        raise RuntimeError(f"{argv} did not report {missing}")
    return [seen[mark] for mark in marks], stages, rss / 1024


class Config:
    """One program in one setting, with its own HOME and runtime folder kept across its runs."""

    def __init__(self, name, argv, display, disable_compositing, marks=("PAINTED",)):
        self.name, self.argv, self.marks = name, argv, marks
        self.root = tempfile.mkdtemp(prefix="kvo-bench-")
        home, runtime = os.path.join(self.root, "home"), os.path.join(self.root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_"))}
        self.env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1")
        if disable_compositing:
            self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.samples = []
        self.stage_samples = []

    def run(self, keep=True):
        times, stages, rss = one_run(self.argv, self.env, self.marks)
        if keep:
            self.samples.append((times, rss))
            self.stage_samples.append(stages)

    def medians(self):
        """(first paint, memory, sign-in screen or None) as medians."""
        paint = statistics.median(s[0][0] for s in self.samples)
        rss = statistics.median(s[1] for s in self.samples)
        sign_in = statistics.median(s[0][1] for s in self.samples) if len(self.marks) > 1 else None
        return paint, rss, sign_in

    def stage_medians(self):
        names = [name for name in self.stage_samples[0]] if self.stage_samples else []
        return [(name, statistics.median(s[name] for s in self.stage_samples if name in s)) for name in names]

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--compare", help="another build of the start-up app, run alongside as shipped")
    args = parser.parse_args()
    xvfb, display = start_xvfb()
    app_marks = ("PAINTED", "SIGN_IN_DRAWN")
    configs = []
    try:
        configs += [
            Config("bare window, compositing", [args.bare], display, False),
            Config("app, compositing", [args.app, "compositing"], display, False, app_marks),
            Config("bare window, WEBKIT_DISABLE_COMPOSITING_MODE=1", [args.bare], display, True),
            Config("app, WEBKIT_DISABLE_COMPOSITING_MODE=1", [args.app, "compositing"], display, True, app_marks),
            Config("app, shipped default", [args.app], display, False, app_marks),
        ]
        if args.compare:
            configs.append(Config("other build, shipped default", [args.compare], display, False, app_marks))
        run_interleaved(configs, args.runs)
        print(f"{'':<48} {'first paint':>11} {'sign-in':>10} {'peak RSS':>12}   (median of {args.runs} warm runs)")
        for config in configs:
            paint, rss, sign_in = config.medians()
            shown = f"{sign_in:7.0f} ms" if sign_in is not None else f"{'':>10}"
            print(f"{config.name:<48} {paint:8.0f} ms {shown} {rss:8.0f} MiB")
        bare_on, app_on, bare_off, app_off, app_default = (config.medians() for config in configs[:5])
        print()
        for label, app, bare in (("compositing on", app_on, bare_on), ("compositing off", app_off, bare_off),
                                 ("shipped default / floor off", app_default, bare_off),
                                 ("shipped default / floor on", app_default, bare_on)) + (
                                     (("other build / floor off", configs[5].medians(), bare_off),) if args.compare else ()):
            print(f"ratio app/bare, {label:<30} paint {app[0] / bare[0]:5.2f}  sign-in {app[2] / bare[0]:5.2f}"
                  f"  memory {app[1] / bare[1]:5.2f}")
        print()
        # Targets: the shipped default against the bare window without compositing.
        missed = 0
        for label, value, limit in (("document first paint", app_default[0] / bare_off[0], PAINT_TARGET),
                                    ("sign-in screen drawn", app_default[2] / bare_off[0], SIGN_IN_TARGET),
                                    ("peak tree memory", app_default[1] / bare_off[1], MEMORY_TARGET)):
            missed += value > limit
            print(f"target {label:<22} {value:5.2f} <= {limit:4.2f}  {'met' if value <= limit else 'MISSED'}")
        bare_stages = dict(configs[2].stage_medians())
        other_stages = dict(configs[5].stage_medians()) if args.compare else {}
        stages = configs[4].stage_medians()
        if stages:
            print("\nstages of the start, median ms after the program was started (shipped default; bare window "
                  "without compositing where it has the stage" + ("; the other build" if args.compare else "") + "):")
            for name, value in stages:
                # Of the files, the document, its script and its stylesheet.
                if name.startswith(("asked:", "unpacked:")) and not name.endswith((".html", ".js", ".css")):
                    continue
                bare = f"{bare_stages[name]:8.1f}" if name in bare_stages else f"{'':8}"
                other = f"{other_stages[name]:8.1f}" if name in other_stages else ""
                print(f"  {name:<40} {value:8.1f} {bare} {other}")
        return 1 if missed else 0
    finally:
        for config in configs:
            config.close()
        stop_process(xvfb)


if __name__ == "__main__":
    sys.exit(main())
