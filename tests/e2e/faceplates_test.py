#!/usr/bin/env python3
"""Faceplates of the real program under a private Xvfb: the rack as the user sees it, with the
stored choices and the catalog set up beforehand, pictured for review and checked by a probe.

Pictures: faceplates-builtin-motion.png (the five built-in products), faceplates-builtin-still.png
(motion off), faceplates-builtin-wide.png (1500 px: tab counts back), faceplates-builtin-1060.png
(no screens), faceplates-others.png (products outside the five: blank screen, alternating tones,
an offline unit). Exit 0: passed, 1: failed, 77: skipped.
"""
import json
import os
import shutil
import subprocess
import sys
import time

from e2e_test import (LIMIT, SKIP, Failure, Scenario, expect, run_scenario, visible_windows, wait_for,
                      window_state)
from xsession import write_probe

HERE = os.path.dirname(os.path.abspath(__file__))

# The five rows of the built-in catalog as the rack needs them (soon ones are unreleased here).
BUILTIN = [
    {"id": "kvo-glimra", "name": "KVO Glimra", "kind": "plugin", "icon": "bus",
     "category": {"vi": "Xử lý bus tổng", "en": "Mix bus"}, "formats": ["VST3", "AU"], "bundle": "KVO Glimra"},
    {"id": "kvo-vossel", "name": "KVO Vossel", "kind": "plugin", "icon": "vocal", "soon": True,
     "category": {"vi": "EQ giọng hát", "en": "Vocal EQ"}},
    {"id": "kvo-tamrik", "name": "KVO Tamrik", "kind": "plugin", "icon": "meter",
     "category": {"vi": "Đo độ lớn", "en": "Loudness meter"}, "formats": ["VST3", "AU"]},
    {"id": "pellow", "name": "Pellow", "kind": "app", "icon": "app",
     "category": {"vi": "Ứng dụng", "en": "Application"}},
    {"id": "nadrel", "name": "KVO Nadrel", "kind": "app", "icon": "app", "soon": True,
     "category": {"vi": "Sáng tác", "en": "Songwriting"}},
]

OTHERS = [
    {"id": "x-one", "name": "Tessel", "kind": "app", "icon": "app", "category": {"vi": "Ứng dụng", "en": "App"}},
    {"id": "x-two", "name": "Morrow", "kind": "app", "icon": "app", "category": {"vi": "Ứng dụng", "en": "App"}},
    {"id": "x-three", "name": "Brisk EQ", "kind": "plugin", "icon": "eq",
     "category": {"vi": "EQ", "en": "EQ"}, "formats": ["VST3"]},
    {"id": "kvo-glimra", "name": "KVO Glimra", "kind": "plugin", "icon": "bus",
     "category": {"vi": "Xử lý bus tổng", "en": "Mix bus"}, "formats": ["VST3", "AU"]},
    {"id": "x-four", "name": "Faraway", "kind": "app", "icon": "app", "category": {"vi": "Ứng dụng", "en": "App"},
     "feed": "updates/broken.json"},
]


def write_catalog(root, products):
    """A catalog with local feeds: every product released, except the `broken` feed (offline)."""
    base = os.path.join(root, "hosting")
    os.makedirs(os.path.join(base, "updates"), exist_ok=True)
    rows = []
    for product in products:
        row = dict(product)
        row.setdefault("feed", f"updates/{row['id']}.json")
        row.setdefault("feed_kind", "plugin")
        with open(os.path.join(base, row["feed"]), "w") as feed:
            feed.write("not json" if "broken" in row["feed"]
                       else json.dumps({"version": "1.0.0", "macos": f"download/{row['id']}.dmg"}))
        rows.append(row)
    path = os.path.join(root, "catalog.json")
    with open(path, "w") as out:
        json.dump({"base_url": "file://" + base + "/", "products": rows}, out, ensure_ascii=False)
    return path


def sign_in(home):
    folder = os.path.join(home, "Library", "Application Support", "MorvainAudio")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "account.json"), "w") as out:
        json.dump({"schema": 1, "email": "ana@example.com", "name": "Ana", "token": "t", "method": "email",
                   "created_by": "KVO Hub"}, out)


def probe_file(root, motion, units):
    return write_probe(os.path.join(HERE, "faceplates_probe.js"), os.path.join(root, f"probe-{motion}.js"),
                       {"__LANG__": "en", "__MOTION__": motion, "__UNITS__": str(units)})


def next_report(program, word, failure, timeout=LIMIT):
    """The probe's next "<word> <json>" report, read; None when the harness skips. Fails, saying
    `failure`, on "NOT READY" or when none came within `timeout` seconds."""
    line = program.wait_line(rf"^({word}|NOT READY|SKIP)", timeout)
    if line and line.startswith("SKIP"):
        return None
    if not line or not line.startswith(word):
        raise Failure(f"{failure}: {line or f'no report within {timeout} s'}")
    program.seen.remove(line)  # the next call waits for a fresh report
    return json.loads(line[len(word) + 1:])


def next_facts(program):
    """The faceplates probe's next report."""
    return next_report(program, "FACTS", "the rack did not come up")


def start_probe(scenario, harness, probe):
    """Signed in, with the built-in catalog: the harness running `probe` (a file of this folder), told
    how many units the rack lists."""
    sign_in(scenario.env["HOME"])
    scenario.env["KVO_HUB_CATALOG"] = write_catalog(scenario.root, BUILTIN)
    path = write_probe(os.path.join(HERE, probe), os.path.join(scenario.root, probe), {"__UNITS__": str(len(BUILTIN))})
    return scenario.start([harness, "script", path])


def picture(scenario, window, path):
    time.sleep(0.8)  # a settled frame
    scenario.x("import", "-window", window, path)
    expect(os.path.exists(path), f"picture {os.path.basename(path)}")


def run(args, products, motion, shots):
    scenario = Scenario(args)
    try:
        sign_in(scenario.env["HOME"])
        scenario.env["KVO_HUB_CATALOG"] = write_catalog(scenario.root, products)
        prefix = ["unshare", "--net"] if shutil.which("unshare") and subprocess.run(
            ["unshare", "--net", "true"], capture_output=True).returncode == 0 else []
        program = scenario.start([args.harness, "script", probe_file(scenario.root, motion, len(products))],
                                 prefix=prefix)
        facts = next_facts(program)
        if facts is None:
            return SKIP
        windows = wait_for(lambda: visible_windows(scenario), "the window is up")
        shots(scenario, windows[0], program, facts)
        program.stop()
        return 0
    finally:
        scenario.close()


def builtin_motion(args):
    def shots(scenario, window, program, facts):
        units = facts["units"]
        expect([u["tone"] for u in units] == ["tone-silver", "tone-black", "tone-slate", "tone-cream", "tone-oxblood"],
               f"the five take their fixed tones in listing order {[u['tone'] for u in units]}")
        expect([u["dark"] for u in units] == [False, True, True, False, True], "dark plates carry dark-true")
        expect([u["screen"] for u in units] == ["screen grs", "screen meter", "screen tracks", "screen vocal",
                                                "screen degrees"], f"each has its screen {[u['screen'] for u in units]}")
        expect(all(u["ears"] == 2 for u in units), "every unit has an ear at both ends")
        expect(all(u["shown"] for u in units), f"screens are shown at {facts['width']} px")
        expect([round(u["opacity"], 2) for u in units] == [1, 1, 1, 0.55, 0.55],
               "the two unreleased units' screens are dimmed")
        expect(not facts["noMotion"] and facts["cssMoves"] > 0 and facts["vectorMoves"] > 0,
               f"screens move ({facts['cssMoves']} stylesheet, {facts['vectorMoves']} vector movements)")
        expect(not facts["tabCounts"], f"no tab counts at {facts['width']} px")
        picture(scenario, window, os.path.join(args.out, "faceplates-builtin-motion.png"))
        scenario.x("xdotool", "windowsize", window, "1500", "900")
        wide = next_facts(program)
        expect(wide["width"] > 1440 and wide["tabCounts"] and all(u["shown"] for u in wide["units"]),
               f"tab counts and screens at {wide['width']} px")
        picture(scenario, window, os.path.join(args.out, "faceplates-builtin-wide.png"))
        scenario.x("xdotool", "windowsize", window, "1060", "720")
        narrow = next_facts(program)
        expect(narrow["width"] <= 1060 and not any(u["shown"] for u in narrow["units"]),
               f"no screens at {narrow['width']} px")
        picture(scenario, window, os.path.join(args.out, "faceplates-builtin-1060.png"))
    return run(args, BUILTIN, "on", shots)


def builtin_still(args):
    def shots(scenario, window, program, facts):
        expect(facts["noMotion"], "the main screen carries no-motion")
        expect(facts["cssMoves"] == 0, f"no stylesheet movement in the screens ({facts['cssMoves']})")
        expect(facts["vectorMoves"] == 0, "the vector movements are not created")
        picture(scenario, window, os.path.join(args.out, "faceplates-builtin-still.png"))
    return run(args, BUILTIN, "off", shots)


def others(args):
    def shots(scenario, window, program, facts):
        units = facts["units"]
        expect([u["tone"] for u in units] == ["tone-silver", "tone-cream", "tone-slate", "tone-silver", "tone-cream"],
               f"products without a fixed tone alternate around the fixed ones {[u['tone'] for u in units]}")
        expect([u["screen"] for u in units] == ["screen blank-screen", "screen blank-screen", "screen vocal",
                                                "screen grs", "screen blank-screen"],
               f"apps outside the five get the blank screen, an eq plug-in the equaliser {[u['screen'] for u in units]}")
        expect(round(units[4]["opacity"], 2) == 0.55, "the offline unit's screen is dimmed")
        picture(scenario, window, os.path.join(args.out, "faceplates-others.png"))
    return run(args, OTHERS, "on", shots)


def next_state(program):
    """The rest probe's next report (it reports every 300 ms)."""
    return next_report(program, "STATE", "the rest probe did not report")


def state_until(program, predicate, what):
    """Waits for a report for which `predicate` holds and answers it; fails naming `what`."""
    started = time.monotonic()
    state = None
    while time.monotonic() - started < LIMIT:
        state = next_state(program)
        if predicate(state):
            expect(True, f"{what} ({time.monotonic() - started:.1f} s)")
            return state
    raise Failure(f"{what}: not within {LIMIT} s (last report {state})")


def moving(state):
    return not state["hidden"] and state["running"] > 0 and state["vectorsPaused"] < state["vectors"]


def still(state):
    """Nothing moves: the page is hidden, or no stylesheet animation runs or is about to be paused and
    every drawing is paused."""
    return state["hidden"] or (state["running"] == 0 and state["pending"] == 0 and
                               state["vectorsPaused"] == state["vectors"])


def resting(args):
    """Motion on, the window fully covered by another window, then minimised: the page stands still
    each time and goes on from where it stood when the window shows again; what a user sees of the
    page (the motion key, the stored choice, the focused element) stays as it was."""
    scenario = Scenario(args, window_manager=True)
    try:
        program = start_probe(scenario, args.harness, "window_rest_probe.js")
        first = next_state(program)
        if first is None:
            return SKIP
        window = wait_for(lambda: visible_windows(scenario), "the window is up")[0]
        shown = state_until(program, moving, "motion on, the window shown: the screens move")
        expect(shown["vectors"] > 0 and shown["stored"] == "on" and shown["motionKey"],
               f"the vector drawings, the stored choice and the lit motion key are there ({shown})")

        def unchanged(state, what):
            expect((state["stored"], state["motionKey"], state["noMotion"], state["focused"]) ==
                   (shown["stored"], shown["motionKey"], shown["noMotion"], shown["focused"]),
                   f"{what}: motion key, stored choice and focused element unchanged "
                   f"({state['stored']}, {state['motionKey']}, {state['focused']})")

        # Another window over the whole screen: the program's window is fully covered.
        cover = scenario.start(["xmessage", "-geometry", "1920x1080+0+0", "-name", "cover", "covering the hub"])
        wait_for(lambda: scenario.x("xdotool", "search", "--onlyvisible", "--name", "^cover$").split(),
                 "the covering window is shown")
        held = state_until(program, still, "covered: the screens stand still")
        for _ in range(4):  # a second on, nothing has moved
            later = next_state(program)
        expect(still(later) and (later["screenTime"], later["vectorTime"]) == (held["screenTime"], held["vectorTime"]),
               f"covered: they stay where they stood ({held['screenTime']}/{held['vectorTime']} ms, then "
               f"{later['screenTime']}/{later['vectorTime']} ms)")
        unchanged(later, "covered")

        cover.stop()
        back = state_until(program, moving, "uncovered: the screens move again")
        expect(back["screenTime"] >= held["screenTime"] and back["vectorTime"] >= held["vectorTime"],
               f"uncovered: they go on from where they stood ({held['screenTime']}/{held['vectorTime']} ms, "
               f"now {back['screenTime']}/{back['vectorTime']} ms)")
        unchanged(back, "uncovered")
        picture(scenario, window, os.path.join(args.out, "faceplates-uncovered.png"))

        scenario.x("xdotool", "windowminimize", window)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window_state(scenario, window), "minimised")
        state_until(program, still, "minimised: the screens stand still")
        scenario.x("xdotool", "windowactivate", window)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in window_state(scenario, window), "restored")
        restored = state_until(program, moving, "restored: the screens move again")
        unchanged(restored, "restored")
        program.stop()
        return 0
    finally:
        scenario.close()


SCENARIOS = {"builtin_motion": builtin_motion, "builtin_still": builtin_still, "others": others,
             "resting": resting}


if __name__ == "__main__":
    sys.exit(run_scenario(SCENARIOS, ("--harness", "--out")))
