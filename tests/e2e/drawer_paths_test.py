#!/usr/bin/env python3
"""Install paths in the product drawer as the real window draws them, under a private Xvfb with
openbox: the page's driver script (drawer_paths.js) reads each location row at 1600 and 900 px wide
(a long path cut at its start with "…", whole characters, the file name kept; a short one whole).
The stand-in system root is a short folder of /tmp, so that the app's path fits a wide drawer.
Pictures of the drawers go to --out as paths-<name>.png.

Exit 0: passed, 1: failed, 77: skipped.
"""
import os
import shutil
import sys
import tempfile

from e2e_test import (LIMIT, Failure, driver_scenario, exit_status, run_page_report, screenshot, visible_windows,
                      wait_for)

HEIGHT = 720


def main():
    args, scenario = driver_scenario()
    root = tempfile.mkdtemp(prefix="kvo-", dir="/tmp")
    try:
        scenario.env["TMPDIR"] = scenario.root
        program = scenario.start([args.harness, "paths", args.script, root])
        window = None
        while True:
            line = program.wait_line(r"^(SIZE \d+ \d+|SHOT \S+ \d+|\d+ passed, \d+ failed|SKIP|TIMEOUT)", LIMIT)
            if line is None and program.process.poll() is None:
                raise Failure(f"the page's next step: no line within {LIMIT} s")
            if not line or not line.startswith(("SIZE", "SHOT")):
                break
            program.seen.remove(line)  # wait_line looks through the lines already seen
            word, value, ack = line.split()
            if window is None:
                window = wait_for(lambda: visible_windows(scenario), "the program's window is there")[0]
            if word == "SIZE":
                scenario.x("xdotool", "windowsize", "--sync", window, value, str(HEIGHT))
            else:
                screenshot(scenario, window, os.path.join(args.out, f"paths-{value}.png"))
            scenario.x("xdotool", "mousemove", "--window", window, "3", ack)
        return run_page_report(scenario, program, LIMIT)
    finally:
        scenario.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(exit_status(main))
