#!/usr/bin/env python3
"""Page benchmark under a private Xvfb: the real program with fifty products; the rack flips busy
and back, and receives 2000 "hub-progress" events for one product from a worker thread. Each frame
is measured beside its baseline in the same run, interleaved round by round: the same window with
the page taken out and a bare plain box where the rack is, repainted the way the rack is (the
rack's whole box at each frame, whatever changed in it), fed the same events through the bridge.
Prints the medians of each frame and their ratios; the CPU time that each marked frame cost the
program and the X server, its ratio to the bare page's and the targets on those ratios with "met"
or "MISSED"; and what the X server was told to repaint (to show that the bare page repaints the
same area). Also the page's script time per event (the total of the script tasks that handle the
events, divided by the events), with its target.
Exits 1 when a target is missed or a figure could not be measured.

  python3 bench/page/page_bench.py --harness <kvo-rack-harness> [--look before] [--style CSS]   the benchmark
  python3 bench/page/page_bench.py --harness H --mode ablation [--set layers|shadows|frame|look|contain|flip]
        [--stimulus keys|flip] [--rounds N] [--look before]   frames and CPU time per frame with one
        kind of paint layer switched off at a time, variants interleaved round by round
  python3 bench/page/page_bench.py --harness H --mode shot --out rack.png [--look before]   a picture
        of the rack (1120x720, motion off, units of every tone)
--look before paints the units as before their cheaper layers (an injected stylesheet), for
comparisons within one build; --style CSS puts a stylesheet of one's own over the page's, e.g. a
planted slow-down: --style '.rack-slots { filter: blur(12px) drop-shadow(0 0 20px #000); }'."""
import argparse
import collections
import ctypes
import ctypes.util
import json
import os
import queue
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2e_test import Failure, Scenario, screenshot, visible_windows, wait_until  # noqa: E402
from frames import _X  # noqa: E402
from xsession import descendants  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_time(roots):
    """CPU time in ms of every thread of the processes in `roots` and of those below them, and of
    the web process's main thread alone (script, style, layout and paint)."""
    total, web = 0, 0
    for root in roots:
        for pid in descendants(root):
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    is_web = comm.read().startswith("WebKitWebProces")
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                        ns = int(stat.read().split()[0])
                    total += ns
                    if is_web and task == str(pid):
                        web += ns
            except (OSError, ValueError):
                continue
    return total / 1e6, web / 1e6


class _DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class Repaints:
    """What the X server is told to repaint in a window (X DAMAGE, each rectangle as drawn)."""

    _RAW_RECTANGLES = 0

    def __init__(self, display, window):
        self._lib = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
        self._lib.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                    ctypes.POINTER(ctypes.c_int)]
        self._lib.XDamageCreate.restype = ctypes.c_ulong
        self._lib.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        for name, types in (("XOpenDisplay", [ctypes.c_char_p]), ("XCloseDisplay", [ctypes.c_void_p]),
                            ("XPending", [ctypes.c_void_p]), ("XNextEvent", [ctypes.c_void_p, ctypes.c_void_p]),
                            ("XSync", [ctypes.c_void_p, ctypes.c_int])):
            getattr(_X, name).argtypes = types
        self._display = _X.XOpenDisplay(display.encode())
        if not self._display:
            raise Failure(f"cannot open display {display}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self._lib.XDamageQueryExtension(self._display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise Failure("the X server has no DAMAGE extension")
        self._notify = event_base.value
        self._lib.XDamageCreate(self._display, window, self._RAW_RECTANGLES)
        self._event = ctypes.create_string_buffer(192)
        self.take()

    def take(self):
        """The rectangles drawn since the last call: (pixels drawn, their bounding box as (x, y, w, h))."""
        _X.XSync(self._display, 0)
        pixels, box = 0, None
        while _X.XPending(self._display):
            _X.XNextEvent(self._display, self._event)
            event = ctypes.cast(self._event, ctypes.POINTER(_DamageNotify)).contents
            if event.type != self._notify:
                continue
            pixels += event.width * event.height
            right, bottom = event.x + event.width, event.y + event.height
            box = (event.x, event.y, right, bottom) if box is None else \
                (min(box[0], event.x), min(box[1], event.y), max(box[2], right), max(box[3], bottom))
        return pixels, box and (box[0], box[1], box[2] - box[0], box[3] - box[1])

    def close(self):
        _X.XCloseDisplay(self._display)


def marks(program, scenario):
    """Between the page's "MARK name begin" and "MARK name end count" lines: the CPU time of the
    program's processes and of the X server divided by count, in ms, and what the X server was told
    to repaint in the window. Reads the program's lines up to its tally.
    Answers {name: [(ms, pixels drawn, bounding box), ...]}."""
    roots = [program.process.pid, scenario.display.xvfb.pid]
    figures, begun, repaints = {}, {}, None
    try:
        while True:
            try:
                line = program.lines.get(timeout=170)
            except queue.Empty:
                return figures
            program.seen.append(line)
            if line.startswith(("FAIL", "TIMEOUT")) or " passed, " in line:
                return figures
            parts = line.split()
            if parts[0] != "MARK":
                continue
            if repaints is None:
                windows = visible_windows(scenario)
                if not windows:
                    raise Failure("no window to watch")
                repaints = Repaints(scenario.display.name, int(windows[0]))
            if parts[2] == "begin":
                repaints.take()
                begun[parts[1]] = cpu_time(roots)
            elif parts[2] == "end" and parts[1] in begun:
                count = max(1, int(parts[3]))
                (total, web), (total0, web0) = cpu_time(roots), begun.pop(parts[1])
                figures.setdefault(parts[1], []).append(((total - total0) / count, *repaints.take(),
                                                         (web - web0) / count))
    finally:
        if repaints:
            repaints.close()


def print_ablation_cpu(program, figures):
    names = next((json.loads(line.split(" ", 1)[1]) for line in program.seen if line.startswith("VARIANTS ")), None)
    if not names or "0" not in figures:
        print("FAIL - no CPU figures")
        return
    cpu = {name: [f[0] for f in values] for name, values in figures.items()}
    base = statistics.median(cpu["0"])
    print("CPU time of the program's processes and the X server per frame (all threads), median over the rounds:")
    for v, name in enumerate(names):
        m = statistics.median(cpu.get(str(v), [float("nan")]))
        print(f"  {name:<32} {m:7.1f} ms  ratio {m / base:.2f}")


# The frames of the page and of the bare page that page_bench.py marks: (what, the page's mark, the
# bare page's mark).
MARKED = (("busy flip frame to busy", "flip-busy", "bare-flip-busy"),
          ("busy flip frame back to idle", "flip-idle", "bare-flip-idle"),
          ("event burst with the busy flip", "burst-listed", "bare-burst-listed"),
          ("event burst, rack already busy", "burst-already", "bare-burst-already"))


def box_text(box):
    return f"{box[2]}x{box[3]}+{box[0]}+{box[1]}" if box else "nothing"


# Targets, motion off, on the CPU time that each marked frame costs the program's processes and the
# X server, as ratios to the bare page's repaint of the same box, medians of the interleaved rounds.
# CPU time counts the work of a frame and not its waits: neither the tick of the 60 Hz frame clock
# that a cheap frame waits for (the bare page's frame on a quiet machine) nor the time that other
# load on the machine keeps the program from a processor. (Each mark also holds the 100 ms pause
# before the work and the idle program's CPU time in it, the same for both.)
# Busy flip, both ways: the rack's flips cost 2.9-4.0 times the bare repaint at loads 5-40 on an
# 8-core machine (with and without eight busy loops; the higher the quieter, as part of the CPU
# time of a mark goes by the clock and not by the work); a blurred rack (--style '.rack-slots {
# filter: blur(12px) drop-shadow(0 0 20px #000); }') 5.6-6.9. The busy flip's 49 changed keys make
# WebKit repaint the rack's whole box, and the keys' fade after it repaints it again (without the
# fade, --mode ablation --set flip --stimulus flip read half the CPU time per flip and back).
# Event burst: 1.2-2.3 times the bare page's, as most of its CPU time is the delivery of the 2000
# events, which the bare page shares; the blurred rack 2.2-2.9, too close to tell apart: the target
# guards against gross faults only (the flip's target catches the blur).
# The web process's main thread alone (script, style, layout, paint) is shown beside them.
FLIP_CPU_RATIO = 5.0
BURST_CPU_RATIO = 3.0


def print_bench_marks(figures):
    """The CPU time and the repainted area of each marked frame, the page's beside the bare page's,
    and the targets on the CPU time. Answers whether every target was met."""
    ratios = {}
    for motion in ("off", "on"):
        for what, page, bare in MARKED:
            rows = [figures.get(f"{motion}:{page}"), figures.get(f"{motion}:{bare}")]
            if not all(rows):
                print(f"FAIL - no CPU figures of the {what}, motion {motion}")
                return False
            cpu = [statistics.median(f[0] for f in row) for row in rows]
            drawn = [statistics.median(f[1] for f in row) / 1e6 for row in rows]
            boxes = [box_text(collections.Counter(f[2] for f in row).most_common(1)[0][0]) for row in rows]
            ratios[(motion, page)] = cpu[0] / cpu[1]
            web = [statistics.median(f[3] for f in row) for row in rows]
            print(f"{what}, motion {motion}, medians of {len(rows[0])}: CPU time of the program and the X server "
                  f"{cpu[0]:.1f} ms, bare page {cpu[1]:.1f} ms, ratio {cpu[0] / cpu[1]:.2f}; of the web process's "
                  f"main thread {web[0]:.1f} ms, bare page {web[1]:.1f} ms, ratio {web[0] / web[1]:.2f}; repainted "
                  f"{drawn[0]:.2f} Mpx in {boxes[0]}, bare page {drawn[1]:.2f} Mpx in {boxes[1]}")
    flips = [f[0] for page in ("flip-busy", "flip-idle") for f in figures[f"off:{page}"]]
    bare_flips = [f[0] for page in ("bare-flip-busy", "bare-flip-idle") for f in figures[f"off:{page}"]]
    flip_ratio = statistics.median(flips) / statistics.median(bare_flips)
    burst_ratio = max(ratios[("off", "burst-listed")], ratios[("off", "burst-already")])
    met = True
    for what, ratio, limit in (
            ("CPU time of the busy flip frame against the bare page's repaint, both ways, motion off",
             flip_ratio, FLIP_CPU_RATIO),
            ("CPU time of the event burst against the bare page's, the larger of the two bursts, motion off",
             burst_ratio, BURST_CPU_RATIO)):
        print(f"target {what}: ratio {ratio:.2f} <= {limit:.2f}: {'met' if ratio <= limit else 'MISSED'}")
        met = met and ratio <= limit
    return met


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--mode", choices=("bench", "ablation", "shot"), default="bench")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--set", choices=("layers", "shadows", "frame", "look", "contain", "flip"), default="layers", help="ablation variants")
    parser.add_argument("--stimulus", choices=("keys", "flip"), default="keys",
                        help="ablation: keys toggled at every frame, or real busy flips")
    parser.add_argument("--look", choices=("after", "before"), default="after",
                        help="before: the units painted as before their cheaper layers (injected stylesheet)")
    parser.add_argument("--style", default="",
                        help="a stylesheet put over the page's own (what-if runs, planted faults)")
    parser.add_argument("--out")
    args = parser.parse_args()
    if args.mode == "shot" and not args.out:
        parser.error("--mode shot needs --out")
    scenario = Scenario(args)
    try:
        scenario.env["TMPDIR"] = scenario.root
        driver = os.path.join(scenario.root, "driver.js")
        with open(os.path.join(HERE, "rack_bench.js"), encoding="utf-8") as source, \
                open(driver, "w", encoding="utf-8") as target:
            target.write(f"window.__kvoBench = {json.dumps({'mode': args.mode, 'rounds': args.rounds, 'set': args.set, 'stimulus': args.stimulus, 'look': args.look, 'style': args.style})};\n")
            target.write(source.read())
        program = scenario.start([os.path.abspath(args.harness), "bench", driver])
        if args.mode == "shot":
            if not program.wait_line(r"^(SHOT|FAIL|TIMEOUT)", 120) or "SHOT" not in program.seen[-1]:
                raise Failure("the page did not get ready for the picture")
            windows = wait_until(lambda: visible_windows(scenario), 10)
            if not windows:
                raise Failure("no window to picture")
            screenshot(scenario, windows[0], os.path.abspath(args.out))
        figures = marks(program, scenario) if args.mode != "shot" else None
        status = program.finish(180)
        missed = False
        for line in program.seen:
            if "CONSOLE" not in line and line != "SHOT" and not line.startswith(("MARK", "VARIANTS")):
                print(line)
                missed = missed or "MISSED" in line or line.startswith(("FAIL", "TIMEOUT"))
        if args.mode == "ablation":
            print_ablation_cpu(program, figures)
        elif args.mode == "bench":
            if not figures:
                print("FAIL - no CPU figures")
            missed = missed or not (figures and print_bench_marks(figures))
        return 0 if status == 0 and not missed else 1
    except Failure as failure:
        print(f"FAIL - {failure}")
        return 1
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(main())
