#!/usr/bin/env python3
"""Page benchmark under a private Xvfb: the real program with fifty products receives 2000
"hub-progress" events for one of them from a worker thread, and the rack flips busy and back.
Prints the page's script time per event (the total of the script tasks that handle the events,
divided by the events), the worst single task, the longest frames, each target with "met" or
"MISSED"; exits 1 when a target is missed or a figure could not be measured.

  python3 bench/page/page_bench.py --harness <kvo-rack-harness> [--look before]   the benchmark
  python3 bench/page/page_bench.py --harness H --mode ablation [--set layers|shadows|frame|look|contain]
        [--stimulus keys|flip] [--rounds N] [--look before]   frames and CPU time per frame with one
        kind of paint layer switched off at a time, variants interleaved round by round
  python3 bench/page/page_bench.py --harness H --mode shot --out rack.png [--look before]   a picture
        of the rack (1120x720, motion off, units of every tone)
--look before paints the units as before their cheaper layers (an injected stylesheet), for
comparisons within one build."""
import argparse
import json
import os
import queue
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2e_test import Failure, Scenario, screenshot, visible_windows, wait_until  # noqa: E402
from xsession import descendants  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_time(root):
    """CPU time in ms of every thread of `root` and the processes below it."""
    total = 0
    for pid in descendants(root):
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                    total += int(stat.read().split()[0])
        except (OSError, ValueError):
            continue
    return total / 1e6


def cpu_per_variant(program):
    """CPU time per frame of the program's processes between the page's "MARK v begin" and
    "MARK v end frames" lines, per variant: {v: [ms per frame, ...]}."""
    figures, begun = {}, {}
    while True:
        try:
            line = program.lines.get(timeout=170)
        except queue.Empty:
            return figures
        program.seen.append(line)
        if line.startswith(("FAIL", "TIMEOUT")) or " passed, " in line:
            return figures
        parts = line.split()
        if parts[0] == "MARK" and parts[2] == "begin":
            begun[parts[1]] = cpu_time(program.process.pid)
        elif parts[0] == "MARK" and parts[2] == "end" and parts[1] in begun:
            frames = max(1, int(parts[3]))
            figures.setdefault(int(parts[1]), []).append((cpu_time(program.process.pid) - begun.pop(parts[1])) / frames)


def print_cpu(program, cpu):
    names = next((json.loads(line.split(" ", 1)[1]) for line in program.seen if line.startswith("VARIANTS ")), None)
    if not names or 0 not in cpu:
        print("FAIL - no CPU figures")
        return
    base = statistics.median(cpu[0])
    print("CPU time of the program's processes per frame (all threads), median over the rounds:")
    for v, name in enumerate(names):
        m = statistics.median(cpu.get(v, [float("nan")]))
        print(f"  {name:<32} {m:7.1f} ms  ratio {m / base:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--mode", choices=("bench", "ablation", "shot"), default="bench")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--set", choices=("layers", "shadows", "frame", "look", "contain"), default="layers", help="ablation variants")
    parser.add_argument("--stimulus", choices=("keys", "flip"), default="keys",
                        help="ablation: keys toggled at every frame, or real busy flips")
    parser.add_argument("--look", choices=("after", "before"), default="after",
                        help="before: the units painted as before their cheaper layers (injected stylesheet)")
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
            target.write(f"window.__kvoBench = {json.dumps({'mode': args.mode, 'rounds': args.rounds, 'set': args.set, 'stimulus': args.stimulus, 'look': args.look})};\n")
            target.write(source.read())
        program = scenario.start([os.path.abspath(args.harness), "bench", driver])
        if args.mode == "shot":
            if not program.wait_line(r"^(SHOT|FAIL|TIMEOUT)", 120) or "SHOT" not in program.seen[-1]:
                raise Failure("the page did not get ready for the picture")
            windows = wait_until(lambda: visible_windows(scenario), 10)
            if not windows:
                raise Failure("no window to picture")
            screenshot(scenario, windows[0], os.path.abspath(args.out))
        cpu = cpu_per_variant(program) if args.mode == "ablation" else None
        status = program.finish(180)
        missed = False
        for line in program.seen:
            if "CONSOLE" not in line and line != "SHOT" and not line.startswith(("MARK", "VARIANTS")):
                print(line)
                missed = missed or "MISSED" in line or line.startswith(("FAIL", "TIMEOUT"))
        if cpu:
            print_cpu(program, cpu)
        return 0 if status == 0 and not missed else 1
    except Failure as failure:
        print(f"FAIL - {failure}")
        return 1
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(main())
