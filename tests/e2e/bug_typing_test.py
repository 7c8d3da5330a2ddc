#!/usr/bin/env python3
"""Typing into the bug dialog of the real program with motion on, under a private Xvfb with openbox:
a sentence typed with xdotool and, at once, a click on "Thêm ảnh"; the file picker is cancelled and
more is typed at once, without a click on the message. The message must hold the whole sentence
(keys still on their way must not land in the picker) and then what was typed after the picker (the
caret stays in the message). The screens move before the dialog opens, stand still under it and
move again once it is closed (Escape). Pictures of the dialog over the rack, of the picker and of
the dialog after the typing go to --out.

Exit 0: passed, 1: failed, 77: skipped.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import sys
import time

from e2e_test import LIMIT, SKIP, Failure, Scenario, exit_status, expect, screenshot, visible_windows, wait_for
from faceplates_test import start_probe

SENTENCE = "Nút cài đặt không phản hồi sau khi cập nhật."
# Typed once the picker is cancelled; the space first, as a focused key takes it as a press.
MORE = " Thêm chi tiết."

_X = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_X.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
_X.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
_X.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.c_int]
_X.XKeysymToKeycode.restype = ctypes.c_ubyte
_X.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X.XFree.argtypes = [ctypes.c_void_p]


def keysym(char):
    code = ord(char)
    return code if 0x20 <= code <= 0xFF else 0x01000000 | code


def bind_keys(display, text):
    """Gives each character of `text` that no key carries a spare key of its own. Else xdotool binds
    a spare key anew for each such character, and a program that reads its keys late reads some of
    them with the next binding."""
    connection = _X.XOpenDisplay(display.encode())
    if not connection:
        raise Failure(f"cannot open display {display}")
    try:
        low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        _X.XDisplayKeycodes(connection, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        table = _X.XGetKeyboardMapping(connection, low.value, count, ctypes.byref(per))
        spare = [low.value + i for i in range(count)
                 if not any(table[i * per.value + j] for j in range(per.value))]
        _X.XFree(table)
        missing = sorted({c for c in text if not _X.XKeysymToKeycode(connection, keysym(c))})
        if len(missing) > len(spare):
            raise Failure(f"{len(missing)} characters need keys, {len(spare)} are spare")
        for char, code in zip(missing, reversed(spare)):
            row = (ctypes.c_ulong * per.value)(*([keysym(char)] * 2 + [0] * (per.value - 2)))
            _X.XChangeKeyboardMapping(connection, code, per.value, row, 1)
        _X.XSync(connection, 0)
    finally:
        _X.XCloseDisplay(connection)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    scenario = Scenario(args, window_manager=True)
    faults = []

    def check(ok, what):
        print(f"{'ok' if ok else 'FAIL'} - {what}", flush=True)
        if not ok:
            faults.append(what)

    try:
        program = start_probe(scenario, args.harness, "bug_typing.js")

        def facts(name):
            line = program.expect_line(rf"^(FACTS {name} |FAIL - |SKIP)", f"the page's facts '{name}'")
            if line.startswith("SKIP"):
                return None
            if line.startswith("FAIL"):
                raise Failure(line)
            return json.loads(line.split(" ", 2)[2])

        before = facts("before")
        if before is None:
            return SKIP
        expect(before["motion"] == "on" and not before["noMotion"], "motion is on")
        expect(before["running"] > 0 and before["vectors"] and all(before["clockMoved"])
               and not any(v["paused"] for v in before["vectors"]),
               f"the screens move with the rack uncovered ({before['running']} stylesheet movements, "
               f"{len(before['vectors'])} drawings)")
        held = facts("held")
        at = program.expect_line(r"^AT \d+ \d+ \d+ \d+", "the dialog is open over the rack")
        x, y, field_x, field_y = at.split()[1:5]
        window = wait_for(lambda: visible_windows(scenario), "the program's window is there")[0]
        scenario.x("xdotool", "windowactivate", "--sync", window)
        screenshot(scenario, window, os.path.join(args.out, "typing-dialog.png"))

        def pickers():
            return [w for w in scenario.x("xdotool", "search", "--onlyvisible", "--name", ".").split() if w != window]

        def cancel(picker):
            deadline = time.monotonic() + LIMIT
            while picker and time.monotonic() < deadline:
                scenario.x("xdotool", "key", "Escape")
                gone = time.monotonic() + 5
                while time.monotonic() < gone and (picker := [w for w in picker if w in pickers()]):
                    time.sleep(0.1)
            expect(not picker, "Escape closes the picker")

        # The sentence, then at once the click: a key still unread by the page must not go astray.
        bind_keys(scenario.display.name, SENTENCE + MORE)
        scenario.x("xdotool", "type", "--args", "1", SENTENCE, "mousemove", "--window", window, x, y, "click", "1")
        picker = wait_for(pickers, "the file picker opens")
        time.sleep(1)  # keys that go astray show in the picker's search box
        screenshot(scenario, "root", os.path.join(args.out, "typing-picker.png"))
        cancel(picker)

        reopened = []

        def picker_again(picker):
            """A picker opened by keys typed once the first was cancelled: a fault, pictured once, and
            cancelled."""
            if not reopened:
                check(False, "keys typed once the picker is cancelled stay in the page (the picker opened again)")
                time.sleep(1)  # the keys it took show in its search box
                screenshot(scenario, "root", os.path.join(args.out, "typing-reopened.png"))
            reopened.append(picker)
            cancel(picker)
            scenario.x("xdotool", "windowactivate", "--sync", window)

        def line_or_picker(pattern, timeout):
            """The first output line matching `pattern` as (line, []), or (None, picker) when a picker
            shows first; (None, []) when neither came within `timeout` seconds."""
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if line := program.wait_line(pattern, 0.2):
                    return line, []
                if picker := pickers():
                    return None, picker
            return None, []

        # The window manager hands the keyboard back; what is typed then, without a click on the message,
        # goes on in the message. With the focus left on "Thêm ảnh" the space presses it: the picker opens
        # again and takes the rest.
        wait_for(lambda: scenario.x("xdotool", "getactivewindow").strip() == window,
                 "the window has the keyboard again once the picker is cancelled")
        scenario.x("xdotool", "type", "--args", "1", MORE, "key", "F9")
        started = time.monotonic()
        line, picker = line_or_picker(r"^MESSAGE ", 10)
        if picker:
            picker_again(picker)
        if not line:
            # The keyboard back in the page, then a key that the page reports on: it comes after every
            # key typed before. After keys that went astray the view lets the next key pass it by, so
            # the key is pressed again until the page has reported.
            scenario.x("xdotool", "windowactivate", "--sync", window)
            scenario.x("xdotool", "mousemove", "--window", window, field_x, field_y, "click", "1")
            while not line and time.monotonic() - started < LIMIT:
                scenario.x("xdotool", "key", "F9")
                line, picker = line_or_picker(r"^MESSAGE ", 10)
                if picker:
                    picker_again(picker)
        expect(line, f"the page says what the message holds ({time.monotonic() - started:.1f} s)")
        message = json.loads(line[len("MESSAGE "):])
        program.expect_line(r"^DRAWN", "a frame drawn since")
        screenshot(scenario, window, os.path.join(args.out, "typing-after-picker.png"))
        check(message["text"][:len(SENTENCE)] == SENTENCE,
              f"the message holds the whole sentence typed before the click ({message['text']!r})")
        check(message["text"] == SENTENCE + MORE,
              f"what is typed once the picker is cancelled goes on in the message ({message['text']!r}, "
              f"the focus on {message['focus']})")
        # Escape closes the dialog; a picker opened again late takes it first.
        scenario.x("xdotool", "key", "Escape")
        while (picker := line_or_picker(r"^FACTS after ", LIMIT)[1]):
            picker_again(picker)
            scenario.x("xdotool", "key", "Escape")

        check(held["running"] == 0 and all(v["paused"] for v in held["vectors"]) and not any(held["clockMoved"]),
              f"the screens stand still under the dialog ({held['running']} stylesheet movements running, "
              f"drawings paused {[v['paused'] for v in held['vectors']]}, clocks moved {held['clockMoved']})")
        check(held["motion"] == "on" and not held["noMotion"], "the motion setting is left as it is")
        after = facts("after")
        check(after["running"] == before["running"] and not any(v["paused"] for v in after["vectors"])
              and all(after["clockMoved"]),
              f"the screens move again once the dialog is closed ({after['running']} stylesheet movements, "
              f"clocks moved {after['clockMoved']})")
        program.stop()
        for line in program.drain():  # the picker's complaints about a missing settings service left out
            if line.strip() and "CONSOLE" not in line and "dconf" not in line:
                print(f"    | {line}")
        expect(not faults, f"no faults ({len(faults)})" + "".join(f"\n    {f}" for f in faults))
        return 0
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(exit_status(main))
