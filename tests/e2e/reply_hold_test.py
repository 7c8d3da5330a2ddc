#!/usr/bin/env python3
"""Page calls answered after WebKit has dropped the context of page messages (10 s without one):
the harness holds the main thread, or keeps the reply on a worker, for 11 s, answers 1 MiB, and
the page then makes many failing calls. Exit 0: passed, 1: failed, 77: skipped.
"""
import sys

from e2e_test import Scenario, run_page_report, run_scenario

FAILING_CALLS = "20000"


def held_replies(args):
    scenario = Scenario(args)
    try:
        return run_page_report(scenario, scenario.start([args.harness, "reply-hold", FAILING_CALLS]), timeout=1000)
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(run_scenario({"held_replies": held_replies}, ("--harness",)))
