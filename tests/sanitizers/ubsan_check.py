#!/usr/bin/env python3
"""Runs the UBSan probe under the environment CTest gives the tests and checks that a fault of our
own stops the run while JavaScriptCore's teardown reports do not. Exit 0: as expected."""
import os
import subprocess
import sys


def run(probe, mode, options):
    env = dict(os.environ, UBSAN_OPTIONS=options)
    result = subprocess.run([probe, mode], env=env, capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


def without(options, *names):
    return ":".join(part for part in options.split(":") if part and part.split("=", 1)[0] not in names)


def main():
    probe = sys.argv[1]
    options = os.environ.get("UBSAN_OPTIONS", "")
    print(f"# UBSAN_OPTIONS={options}")
    bare = without(options, "suppressions", "halt_on_error") + ":halt_on_error=0"
    cases = [
        # (name, mode, options, expected exit is zero, text that must appear, text that must not)
        ("a signed overflow of ours stops the program", "overflow", options, False,
         "runtime error: signed integer overflow", "after"),
        ("JavaScriptCore's teardown passes without a report", "jsc", options, True, "after", "runtime error"),
        # Without the suppressions the probe must trip the check, or the case above proves nothing.
        ("without the suppressions the teardown is reported", "jsc", bare, True, "invalid vptr", None),
    ]
    failed = 0
    for name, mode, env_options, succeeds, present, absent in cases:
        status, output = run(probe, mode, env_options)
        ok = (status == 0) == succeeds and present in output and (absent is None or absent not in output)
        print(f"{'ok' if ok else 'FAIL'} - {name} (exit {status})")
        if not ok:
            failed += 1
            print("    | " + "\n    | ".join(output.splitlines()[:40]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
