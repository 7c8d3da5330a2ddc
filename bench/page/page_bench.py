#!/usr/bin/env python3
"""Page benchmark under a private Xvfb: the real program with fifty products receives 2000
"hub-progress" events for one of them from a worker thread; the page reports the script time per
event, the longest frame and, as baselines, the same events for an id it does not list and a
full render of the rack. Run: python3 bench/page/page_bench.py --harness <kvo-rack-harness>"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2e_test import Failure, Scenario  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    args = parser.parse_args()
    scenario = Scenario(args)
    try:
        scenario.env["TMPDIR"] = scenario.root
        program = scenario.start([os.path.abspath(args.harness), "bench", os.path.join(HERE, "rack_bench.js")])
        status = program.finish(180)
        for line in program.seen:
            if "CONSOLE" not in line:
                print(line)
        return 0 if status == 0 else 1
    except Failure as failure:
        print(f"FAIL - {failure}")
        return 1
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(main())
