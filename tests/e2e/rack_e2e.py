#!/usr/bin/env python3
"""The rack of the real program under a private Xvfb with openbox: the driver script in the page
installs and uninstalls a product; pictures of the window at 1120x720, 1600 and 1000 wide go to --out.

Exit 0: passed, 1: failed, 77: skipped.
"""
import os
import sys
import time

from e2e_test import (PAGE_LIMIT, driver_scenario, exit_status, run_page_report, screenshot, visible_windows,
                      wait_for)

HEIGHT = 720


def main():
    args, scenario = driver_scenario()
    try:
        # The stand-in world (system root, downloads, temporary files) lives in the scenario's folder.
        scenario.env["TMPDIR"] = scenario.root
        program = scenario.start([args.harness, "install", args.script])
        window = None
        # The script asks "SHOT <name> <width>": the window is made that wide, then pictured.
        while True:
            started = time.monotonic()
            line = program.wait_line(r"^(SHOT \S+ \d+|\d+ passed, \d+ failed|SKIP|TIMEOUT)", PAGE_LIMIT)
            if not line:
                print(f"# no request for a picture nor a report within {time.monotonic() - started:.0f} s", flush=True)
            if not line or not line.startswith("SHOT"):
                break
            program.seen.remove(line)  # wait_line looks through the lines already seen
            _, name, width = line.split()
            if window is None:
                windows = wait_for(lambda: visible_windows(scenario), "the program's window is there")
                window = windows[0]
            scenario.x("xdotool", "windowsize", "--sync", window, width, str(HEIGHT))
            if name == "done":
                continue
            time.sleep(1.2)  # the page follows the new width and settles
            screenshot(scenario, window, os.path.join(args.out, f"rack-{name}.png"))
        return run_page_report(scenario, program)
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(exit_status(main))
