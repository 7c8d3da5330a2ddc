#!/usr/bin/env python3
"""Typing into the bug dialog of the real program (12 products listed, compositing off as shipped)
with motion on and with motion off, under a private Xvfb with openbox. Each run starts the program,
opens the dialog over the rack, types 30 characters into the message at 100 ms intervals (X test
events) and reads the message's pixels in the window every 50 ms until they have stood still for a
while after the page got every character. The lag of a run: from the last key to the last change of
those pixels. Medians of interleaved runs; the target is printed with "met" or "MISSED", exit status 1
when it is missed."""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "idle"))
from e2e_test import Display, Failure, Program  # noqa: E402
from frames import Screen  # noqa: E402
from idle_cpu import catalog, signed_in_home, with_start_attempts  # noqa: E402
from xsession import run_interleaved, write_probe  # noqa: E402

UNITS = 12
TEXT = "the quick brown fox jumps over"  # 30 characters
KEY_INTERVAL = 0.1
SAMPLE_INTERVAL = 0.05
# The message is taken as drawn once its pixels have not changed for this long after the page had
# every character (a frame of a loaded machine is far shorter).
QUIET_SECONDS = 3.0
LIMIT = 120  # any one wait: far above what a loaded machine needs
# Motion on may cost at most this much more than motion off, about one frame and a half.
TARGET_EXTRA = 0.100


class Keyboard:
    """Key presses sent through the X test extension, as a keyboard would."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")

    def code(self, char):
        name = "space" if char == " " else char
        code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))
        if not code:
            raise RuntimeError(f"no key for {char!r}")
        return code

    def tap(self, code):
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)


def said(program, prefix):
    """The program's first output line that starts with `prefix`, without waiting."""
    return next((line for line in program.drain() if line.startswith(prefix)), None)


def read_region(screen, window, box):
    x, y, w, h = box
    data = screen.pixels(window, w, h, x, y)
    if data is None:
        raise RuntimeError("the window is gone")
    return data


class Config:
    def __init__(self, name, app, motion):
        self.name, self.app, self.motion = name, app, motion
        self.root = tempfile.mkdtemp(prefix="kvo-typing-")
        home, runtime = signed_in_home(self.root)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_", "DBUS_"))}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1", KVO_HUB_CATALOG=catalog(self.root))
        self.probe = write_probe(os.path.join(HERE, "typing_probe.js"), os.path.join(self.root, "probe.js"),
                                 {"__MOTION__": motion, "__UNITS__": str(UNITS), "__CHARS__": str(len(TEXT))})
        self.lags = []

    def run(self, keep=True):
        return with_start_attempts(lambda: self._run(keep), f"{self.name}: ")

    def _run(self, keep):
        display = Display(True, self.env)
        program = None
        try:
            env = dict(self.env, DISPLAY=display.name)
            program = Program([self.app, "no-compositing", self.probe], env, self.root)
            line = program.wait_line(r"^(FIELD|NOT READY)", LIMIT)
            if not line or not line.startswith("FIELD"):
                raise RuntimeError(f"the dialog did not come up ({line or 'no report'})")
            box = tuple(int(v) for v in line.split()[1:5])
            found = display.run(["xdotool", "search", "--onlyvisible", "--name", "^KVO Hub$"]).split()
            if not found:
                raise RuntimeError("no window")
            window = int(found[0])
            display.run(["xdotool", "windowactivate", "--sync", str(window)])
            lag = self._type(display, window, box, program)
        finally:
            if program:
                program.stop()
            display.stop()
        if keep:
            self.lags.append(lag)
        return lag

    def _type(self, display, window, box, program):
        screen, keyboard = Screen(display.name), Keyboard(display.name)
        try:
            # The dialog drawn and still before the first key.
            last = read_region(screen, window, box)
            deadline = time.monotonic() + LIMIT
            while True:
                time.sleep(0.3)
                now = read_region(screen, window, box)
                if now == last:
                    break
                if time.monotonic() > deadline:
                    raise RuntimeError("the message never stood still before typing")
                last = now
            codes = [keyboard.code(c) for c in TEXT]
            started = time.monotonic()
            last_change = started
            last_key = None
            sent = 0
            typed_at = None
            while True:
                now = time.monotonic()
                if sent < len(codes) and now >= started + sent * KEY_INTERVAL:
                    keyboard.tap(codes[sent])
                    sent += 1
                    if sent == len(codes):
                        last_key = time.monotonic()
                pixels = read_region(screen, window, box)
                if pixels != last:
                    last_change, last = time.monotonic(), pixels
                if typed_at is None and said(program, "TYPED "):
                    typed_at = time.monotonic()
                if typed_at is not None and time.monotonic() - max(last_change, typed_at) >= QUIET_SECONDS:
                    break
                if last_key is not None and time.monotonic() - last_key > LIMIT:
                    raise RuntimeError(f"the message did not settle within {LIMIT} s of the last key (the page "
                                       f"{'had every character' if typed_at else 'lacked characters'})")
                next_tick = min(started + sent * KEY_INTERVAL if sent < len(codes) else float("inf"),
                                time.monotonic() + SAMPLE_INTERVAL)
                time.sleep(max(0.0, next_tick - time.monotonic()))
            typed = said(program, "TYPED ")
            if typed[len("TYPED "):] != f'"{TEXT}"':
                raise RuntimeError(f"the message holds {typed[len('TYPED '):]}, not {TEXT!r}")
            return max(0.0, last_change - last_key)
        finally:
            keyboard.close()
            screen.close()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="kvo-idle-app")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    configs = []
    try:
        app = os.path.abspath(args.app)
        configs = [Config("motion on", app, "on"), Config("motion off", app, "off")]
        load_before = os.getloadavg()[0]
        run_interleaved(configs, args.runs)
        print(f"load average (1 min) {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
        print(f"bug dialog over the rack ({UNITS} units, compositing off), {len(TEXT)} characters at "
              f"{1000 * KEY_INTERVAL:.0f} ms intervals; lag from the last key to the last character drawn "
              f"(sampled every {1000 * SAMPLE_INTERVAL:.0f} ms); medians of {args.runs} interleaved runs")
        for config in configs:
            print(f"  {config.name:<11} {1000 * statistics.median(config.lags):6.0f} ms   runs: "
                  + ", ".join(f"{1000 * lag:.0f}" for lag in config.lags))
        on, off = (statistics.median(c.lags) for c in configs)
        ok = on <= off + TARGET_EXTRA
        print(f"\ntarget motion on <= motion off + {1000 * TARGET_EXTRA:.0f} ms   {1000 * on:.0f} ms <= "
              f"{1000 * (off + TARGET_EXTRA):.0f} ms  {'met' if ok else 'MISSED'}")
        return 0 if ok else 1
    except (Failure, RuntimeError) as failure:
        print(f"benchmark failed: {failure}", file=sys.stderr)
        return 2
    finally:
        for config in configs:
            config.close()


if __name__ == "__main__":
    sys.exit(main())
