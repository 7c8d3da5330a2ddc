#!/usr/bin/env python3
"""The real window under a private Xvfb (and openbox where focus and minimising matter).

Each scenario gets its own display, HOME and XDG folders, so scenarios run in parallel.
Every wait is bounded. Exit 0: passed, 1: failed, 77: skipped.
"""
import argparse
import base64
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from xsession import descendants, start_xvfb, stop_process

SKIP = 77
TITLE = "^KVO Hub$"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)
    print(f"ok - {message}", flush=True)


# A wait's limit: far above the few seconds that anything here takes, so that a machine busy with
# other work makes a scenario slower, not failed.
LIMIT = 180


def wait_until(predicate, timeout=LIMIT, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def wait_for(predicate, what, timeout=LIMIT, interval=0.1):
    """Waits until `predicate` answers a true value and answers it; fails naming `what` and the
    time waited when it has not within `timeout` seconds."""
    started = time.monotonic()
    value = wait_until(predicate, timeout, interval)
    waited = time.monotonic() - started
    expect(value, f"{what} ({waited:.1f} s)" if value else f"{what}: not within {waited:.0f} s")
    return value


class Display:
    """A private Xvfb, optionally with openbox managing it."""

    def __init__(self, window_manager, env):
        try:
            self.xvfb, self.name = start_xvfb()
        except RuntimeError as error:
            raise Failure(str(error))
        self.wm = None
        if window_manager:
            try:
                # The scenario's environment: openbox writes its log under HOME.
                self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(env, DISPLAY=self.name),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                started = time.monotonic()
                while not (ready := "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])):
                    if self.wm.poll() is not None or time.monotonic() - started > LIMIT:
                        break
                    time.sleep(0.1)
                if not ready:
                    raise Failure(f"openbox did not start (waited {time.monotonic() - started:.0f} s, "
                                  f"exit {self.wm.poll()})")
            except BaseException:
                self.stop()
                raise

    def run(self, argv):
        result = subprocess.run(argv, env=dict(os.environ, DISPLAY=self.name), capture_output=True, text=True,
                                timeout=LIMIT)
        return result.stdout

    def stop(self):
        for process in (self.wm, self.xvfb):
            if process:
                stop_process(process, 10)


class Program:
    """A started copy whose output lines are collected as they come."""

    def __init__(self, argv, env, cwd):
        self.process = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, errors="replace")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        for line in self.seen:
            if regex.search(line):
                return line
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(line)
            if regex.search(line):
                return line
        return None

    def expect_line(self, pattern, what, timeout=LIMIT):
        """The first output line matching `pattern`; fails naming `what` and the time waited when
        none came within `timeout` seconds."""
        started = time.monotonic()
        line = self.wait_line(pattern, timeout)
        waited = time.monotonic() - started
        expect(line, f"{what} ({waited:.1f} s)" if line else f"{what}: no line /{pattern}/ within {waited:.0f} s")
        return line

    def drain(self):
        while not self.lines.empty():
            self.seen.append(self.lines.get())
        return self.seen

    def finish(self, timeout=LIMIT):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            print(f"# {os.path.basename(self.process.args[0])} did not end within {timeout} s: killed", flush=True)
            self.process.kill()
            self.process.wait()
            status = None
        time.sleep(0.1)
        self.drain()
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.finish(60)


class Scenario:
    def __init__(self, args, window_manager=False):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="kvo-e2e-")
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_", "DBUS_"))}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), NO_AT_BRIDGE="1")
        try:
            self.display = Display(window_manager, self.env)
        except BaseException:
            shutil.rmtree(self.root, ignore_errors=True)
            raise
        self.env["DISPLAY"] = self.display.name
        self.programs = []

    def start(self, argv, cwd=None, prefix=()):
        program = Program(list(prefix) + argv, self.env, cwd or self.root)
        self.programs.append(program)
        return program

    def x(self, *argv):
        return self.display.run(list(argv))

    def close(self):
        for program in self.programs:
            if program.process.poll() is None:
                program.stop()
        self.display.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def report(self, program):
        for line in program.drain():
            if not line.startswith("CONSOLE") and "CONSOLE" not in line:
                print(f"    | {line}")


def driver_scenario():
    """A rack-harness test's arguments (--harness, --script, --out) and its scenario, under a window
    manager."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    return args, Scenario(args, window_manager=True)


def visible_windows(scenario):
    return scenario.x("xdotool", "search", "--onlyvisible", "--name", TITLE).split()


def screenshot(scenario, window, path):
    """Pictures `window` (an id, or "root" for the whole screen) into `path`."""
    subprocess.run(["import", "-window", window, path], env=dict(os.environ, DISPLAY=scenario.display.name),
                   timeout=LIMIT, check=False)
    print(f"# screenshot: {path}", flush=True)


def window_state(scenario, window):
    return scenario.x("xprop", "-id", window, "_NET_WM_STATE")


def geometry(scenario, window):
    match = re.search(r"Geometry: (\d+)x(\d+)", scenario.x("xdotool", "getwindowgeometry", window))
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


def processes_of(home):
    """(pid, parent pid) of every process whose HOME is the scenario's."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"HOME={home}".encode() not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as stat:
                found.append((int(entry), int(stat.read().rsplit(")", 1)[1].split()[1])))
        except (OSError, ValueError, IndexError):
            continue
    return found


def copies_running(executable, home):
    """Processes of `executable` whose HOME is the scenario's."""
    target = os.path.realpath(executable)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != target:
                continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"HOME={home}".encode() in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


# Longer than the harness's own watchdog, which says TIMEOUT first.
PAGE_LIMIT = 600


def run_page_report(scenario, program, timeout=PAGE_LIMIT):
    status = program.finish(timeout)
    scenario.report(program)
    if status == SKIP:
        return SKIP
    summary = [line for line in program.seen if re.match(r"\d+ passed, \d+ failed", line)]
    expect(status == 0 and summary and summary[-1].endswith(" 0 failed"), f"the page reports {summary[-1:]} (exit {status})")
    return 0


def scenario_bridge(args):
    scenario = Scenario(args)
    try:
        return run_page_report(scenario, scenario.start([args.harness, "bridge"]))
    finally:
        scenario.close()


def scenario_real_page(args):
    scenario = Scenario(args)
    try:
        # Without a network where this host allows it: every file comes from the executable.
        prefix = ["unshare", "--net"] if shutil.which("unshare") and subprocess.run(
            ["unshare", "--net", "true"], capture_output=True).returncode == 0 else []
        print(f"# network: {'none (own namespace)' if prefix else 'host'}")
        return run_page_report(scenario, scenario.start([args.harness, "page"], prefix=prefix))
    finally:
        scenario.close()


def scenario_window(args):
    scenario = Scenario(args, window_manager=True)
    try:
        wait_for(lambda: os.path.isdir(os.path.join(scenario.env["XDG_CACHE_HOME"], "openbox")),
                 "the window manager writes into the test's own home")
        first = scenario.start([args.app])
        windows = wait_for(lambda: visible_windows(scenario), "the program shows a window titled KVO Hub")
        expect(len(windows) == 1, "the program opens one window titled KVO Hub")
        window = windows[0]
        wait_for(lambda: scenario.x("xdotool", "getactivewindow").strip() == window, "it takes the focus at start")
        expect(geometry(scenario, window) == (1120, 720), f"it opens at 1120x720 ({geometry(scenario, window)})")
        expect("Icon (32 x 32)" in scenario.x("xprop", "-id", window, "_NET_WM_ICON"), "it carries the 32x32 icon")
        hints = scenario.x("xprop", "-id", window, "WM_NORMAL_HINTS")
        expect("minimum size: 900 by 600" in hints, "its minimum size is 900x600")
        expect("_NET_WM_ACTION_RESIZE" in scenario.x("xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS"),
               "it is resizable")
        scenario.x("xdotool", "windowsize", window, "500", "400")
        time.sleep(0.5)
        width, height = geometry(scenario, window)
        expect(width >= 900 and height >= 600, f"it cannot be made smaller than 900x600 ({width}x{height})")
        scenario.x("xdotool", "windowsize", window, "1120", "720")

        scenario.x("xdotool", "windowminimize", window)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window_state(scenario, window), "minimised")

        second = scenario.start([args.app, "--some-argument", "value"], cwd="/")
        status = second.finish()
        expect(status == 0, f"a second start exits 0 (exit {status})")
        expect(len(visible_windows(scenario)) == 1, "the second start opened no window")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in window_state(scenario, window),
                 "the first copy's window is no longer minimised")
        wait_for(lambda: scenario.x("xdotool", "getactivewindow").strip() == window, "the first copy's window has the focus")
        expect(first.process.poll() is None, "the first copy still runs")

        time.sleep(1.5)  # let the page paint before the picture
        screenshot(scenario, "root", os.path.join(args.out, "e2e-window.png"))
        status = first.stop()
        expect(status == 0, f"the first copy ends with 0 when asked to stop (exit {status})")
        return 0
    finally:
        scenario.close()


def scenario_zoom(args):
    scenario = Scenario(args, window_manager=True)
    try:
        program = scenario.start([args.harness, "idle"])
        program.expect_line(r"^READY", "the test page is ready")
        window = wait_for(lambda: visible_windows(scenario), "the test page's window is shown")[0]
        scenario.x("xdotool", "windowactivate", "--sync", window)
        time.sleep(0.3)
        scenario.x("xdotool", "key", "--delay", "60", "ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus",
                   "ctrl+KP_Subtract", "ctrl+0")
        program.expect_line(r"^KEY ctrl\+0", "the keys reach the page, the last one too")
        time.sleep(1.0)
        resized = [line for line in program.drain() if line.startswith("RESIZED")]
        expect(not resized, f"keyboard zoom does nothing {resized}")
        program.stop()
        return 0
    finally:
        scenario.close()


def scenario_storage(args):
    scenario = Scenario(args)
    try:
        token = f"token-{os.getpid()}-{time.time_ns()}"
        run_page_report(scenario, scenario.start([args.harness, "storage-write", token]))
        run_page_report(scenario, scenario.start([args.harness, "storage-read", token]))
        return 0
    finally:
        scenario.close()


def scenario_restart(args):
    scenario = Scenario(args)
    try:
        program = scenario.start([args.harness, "restart"])
        program.expect_line(r"^RESTARTING \d+", "the page asks for a restart")
        program.expect_line(r"^RESTARTED \d+ \d+", "the program came back after the restart, with the page's storage")
        program.expect_line(r"^READY", "the restarted page is ready")
        copies = copies_running(args.harness, scenario.env["HOME"])
        expect(copies == [program.process.pid], f"exactly one copy runs after the restart {copies}")
        strays = [pid for pid, parent in processes_of(scenario.env["HOME"])
                  if pid != program.process.pid and parent != program.process.pid]
        expect(not strays, f"no helper process of the old copy is left {strays}")
        second = scenario.start([args.harness, "idle"])
        status = second.finish()
        expect(status == 0, f"a later start is handed to the restarted copy and exits 0 (exit {status})")
        status = program.stop()
        expect(status == 0, f"the restarted copy ends with 0 (exit {status})")
        return 0
    finally:
        scenario.close()


def instance_case(args, name, prepare, channel_place):
    """A first copy starts although its channel's usual place is unusable; later starts, one with
    arguments past the hand-over limit, are handed to it and exit 0."""
    scenario = Scenario(args)
    try:
        print(f"# {name}")
        prepare(scenario)
        first = scenario.start([args.harness, "idle"])
        ready = first.wait_line(r"^READY", LIMIT)
        if not ready:
            scenario.report(first)
        expect(ready, f"{name}: the first copy starts (exit {first.process.poll()}; waited up to {LIMIT} s)")
        channel = os.path.join(channel_place(scenario), f"com.morvainaudio.hub-{os.geteuid()}", "instance.sock")
        expect(os.path.exists(channel), f"{name}: its channel is {channel}")
        for label, extra in (("a later start", ["--flag"]),
                             ("a later start with 90 KiB of arguments", ["a" * 30000, "b" * 30000, "c" * 30000])):
            later = scenario.start([args.harness, "idle"] + extra)
            status = later.finish()
            expect(status == 0, f"{name}: {label} is handed over and exits 0 (exit {status})")
        expect(first.process.poll() is None, f"{name}: the first copy still runs")
        status = first.stop()
        expect(status == 0, f"{name}: the first copy ends with 0 (exit {status})")
    finally:
        scenario.close()


def scenario_signin(args):
    """The real page signs in by e-mail code against a loopback web service, typed through X."""
    scenario = Scenario(args, window_manager=True)
    try:
        program = scenario.start([args.harness, "signin"])
        ready = program.wait_line(r"^(READY email|SKIP)", LIMIT)
        if ready and ready.startswith("SKIP"):
            print(ready)
            return SKIP
        expect(ready, f"the sign-in screen shows with the e-mail field focused (waited up to {LIMIT} s)")
        expect(ready.endswith("Chào mừng tới KVO Hub"), f"in Vietnamese, at a first run ({ready})")
        window = wait_for(lambda: visible_windows(scenario), "the window is shown")[0]
        scenario.x("xdotool", "windowactivate", "--sync", window)
        time.sleep(0.5)  # the card's fonts and textures
        screenshot(scenario, window, os.path.join(args.out, "e2e-signin-vi.png"))
        scenario.x("xdotool", "type", "--delay", "30", "lan@example.com")
        scenario.x("xdotool", "key", "Return")
        program.expect_line(r"^READY code", "the code step shows with its field focused")
        scenario.x("xdotool", "type", "--delay", "30", "123456")
        scenario.x("xdotool", "key", "Return")
        run_page_report(scenario, program)
        account = os.path.join(scenario.env["HOME"], "Library", "Application Support", "MorvainAudio", "account.json")
        stored = open(account, encoding="utf-8").read() if os.path.exists(account) else ""
        expect('"lan@example.com"' in stored, "the account is stored in the maker's shared folder")
        return 0
    finally:
        scenario.close()


def scenario_instance(args):
    def long_home(scenario):
        # No runtime folder and a home path of well over 66 bytes.
        home = os.path.join(scenario.root, "home-" + "h" * 90)
        os.makedirs(home)
        for key in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            scenario.env.pop(key, None)
        scenario.env["HOME"] = home
        # The channel then goes to the temporary folder: the scenario's own, not the shared /tmp.
        scenario.env["TMPDIR"] = scenario.root

    def taken_folder(scenario):
        # Folders of a copy run as another user (sudo -E) stand where this user's channel goes.
        runtime = scenario.env["XDG_RUNTIME_DIR"]
        for name in ("com.morvainaudio.hub", f"com.morvainaudio.hub-{os.geteuid()}"):
            os.makedirs(os.path.join(runtime, name), mode=0o700)
            os.chown(os.path.join(runtime, name), OTHER_USER, OTHER_USER)

    instance_case(args, "no runtime folder and a long home", long_home, lambda scenario: scenario.env["TMPDIR"])
    if os.geteuid() == 0:
        instance_case(args, "the runtime folder's channel taken by another user", taken_folder,
                      lambda scenario: scenario.env["XDG_CACHE_HOME"])
    else:
        print("# skipped: a folder of another user needs root to be made")
    return 0


OTHER_USER = 54321


def window_origin(scenario, window):
    match = re.search(r"Position: (-?\d+),(-?\d+)", scenario.x("xdotool", "getwindowgeometry", window))
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


def scenario_bug_drop(args):
    """A file dragged from another program onto the open bug dialog is attached (the shell does
    not swallow the drop)."""
    scenario = Scenario(args, window_manager=True)
    try:
        picture = os.path.join(scenario.root, "dropped-screenshot.png")
        shutil.copy(os.path.join(os.path.dirname(__file__), "..", "..", "page", "public", "logo.png"), picture)
        program = scenario.start([args.harness, "bug-drop"])
        dialog = program.expect_line(r"^DIALOG \d+ \d+ \d+ \d+", "the real page opens the bug dialog from the settings")
        x, y, inner_width, inner_height = (int(n) for n in dialog.split()[1:])
        window = wait_for(lambda: visible_windows(scenario), "the window is shown")[0]
        left, top = window_origin(scenario, window)
        width, height = geometry(scenario, window)
        target = (left + x * width // inner_width, top + y * height // inner_height)

        source = scenario.start(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"), picture])
        source.expect_line(r"^READY", "the drag source window is up")
        found = wait_for(lambda: scenario.x("xdotool", "search", "--onlyvisible", "--name", "^kvo-drag-source$").split(),
                         "the drag source window is shown")
        sx, sy = window_origin(scenario, found[0])
        sw, sh = geometry(scenario, found[0])
        start = (sx + sw // 2, sy + sh // 2)
        scenario.x("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]))
        scenario.x("xdotool", "mousedown", "1")
        steps = 30
        for step in range(1, steps + 1):
            scenario.x("xdotool", "mousemove", str(start[0] + (target[0] - start[0]) * step // steps),
                       str(start[1] + (target[1] - start[1]) * step // steps))
            time.sleep(0.04)
        time.sleep(0.5)
        scenario.x("xdotool", "mousemove", str(target[0] + 3), str(target[1] + 3))
        time.sleep(0.3)
        scenario.x("xdotool", "mouseup", "1")
        return run_page_report(scenario, program)
    finally:
        scenario.close()


# Quit signals as a desktop or a terminal sends them: (name, sent at once while the window is open,
# sent one by one once the program is closing).
QUIT_SIGNAL_CASES = [
    ("INT then TERM at once", [signal.SIGINT, signal.SIGTERM], []),
    ("TERM then TERM at once", [signal.SIGTERM, signal.SIGTERM], []),
    ("INT, INT, HUP at once", [signal.SIGINT, signal.SIGINT, signal.SIGHUP], []),
    ("INT, then TERM while closing", [signal.SIGINT], [signal.SIGTERM]),
    ("TERM, then TERM while closing", [signal.SIGTERM], [signal.SIGTERM]),
    ("INT, then INT and HUP while closing", [signal.SIGINT], [signal.SIGINT, signal.SIGHUP]),
]
# What GLib prints for a failed check or a warning of the toolkit (e.g. "Gtk-CRITICAL **: ...").
TOOLKIT_COMPLAINT = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-(CRITICAL|WARNING) \*\*")


def scenario_quit_signals(args):
    """Any sequence of quit signals ends the program once, quietly, with its usual status 0 and its
    page's storage kept."""
    scenario = Scenario(args)
    try:
        for number, (name, at_once, while_closing) in enumerate(QUIT_SIGNAL_CASES):
            print(f"# {name}")
            token = f"signals-{number}-{os.getpid()}-{time.time_ns()}"
            program = scenario.start([args.harness, "signals", token, str(len(while_closing))])
            program.expect_line(r"^READY$", f"{name}: the page is ready, its value stored")
            for sent in at_once:
                program.process.send_signal(sent)
            if while_closing:
                program.expect_line(r"^CLOSING$", f"{name}: the program is closing")
                for index, sent in enumerate(while_closing):
                    program.process.send_signal(sent)
                    count = while_closing[:index + 1].count(sent)
                    wait_for(lambda: [line for line in program.drain() if line == f"SEEN {int(sent)}"][count - 1:],
                             f"{name}: {sent.name} is seen while closing")
            status = program.finish()
            scenario.report(program)
            expect(status == 0, f"{name}: the program ends with 0 (exit {status})")
            closings = [line for line in program.seen if line == "CLOSING"]
            expect(len(closings) == 1, f"{name}: it closed once ({len(closings)} closings)")
            unhandled = [line for line in program.seen if line.startswith("DEFAULT ")]
            expect(not unhandled, f"{name}: while it closes, a further quit signal is still handled {unhandled}")
            complaints = [line for line in program.seen if TOOLKIT_COMPLAINT.search(line)]
            expect(not complaints, f"{name}: no complaint of the toolkit {complaints}")
            left = wait_until(lambda: not processes_of(scenario.env["HOME"]))
            expect(left, f"{name}: none of its processes is left {processes_of(scenario.env['HOME'])}")
            run_page_report(scenario, scenario.start([args.harness, "storage-read", token]))
        return 0
    finally:
        scenario.close()


# What the program says when it ends without knowing that the page's storage is written.
GAVE_UP = "closing without knowing that the page's storage is written"
# Rounds of each way of closing: a value lost now and then shows only over many closes.
STORE_CLOSE_ROUNDS = 8


def store_and_close(scenario, harness, way, token):
    """The page stores `token` and the program is told at once to close `way`: its window closed, a
    SIGTERM, or "update & restart". Answers what went wrong: the program's exit status when not 0,
    its saying that it gave up the wait for its storage, and the next start's report of the value
    when that is not there (the restarted copy's own, for the restart)."""
    if way == "window":
        program = scenario.start([harness, "close-window", token])
    elif way == "SIGTERM":
        program = scenario.start([harness, "signals", token, "0"])
        if not program.wait_line(r"^READY$", LIMIT):
            return [f"the page was not ready within {LIMIT} s"]
        program.process.send_signal(signal.SIGTERM)
        asked = time.monotonic()
    else:
        program = scenario.start([harness, "close-restart", token])
    status = program.finish(PAGE_LIMIT)
    if way == "SIGTERM":  # how long a close takes, for the record of a slow machine (not judged)
        print(f"# {way}: ended {time.monotonic() - asked:.1f} s after the signal", flush=True)
    faults = [line for line in program.seen if GAVE_UP in line]
    if way == "restart":
        reader = program
    else:
        # Started as soon as the program has ended, as a user may open it again.
        reader = scenario.start([harness, "storage-read", token])
        reader.finish(PAGE_LIMIT)
    read = [line for line in reader.seen if re.match(r"(ok|FAIL) - local storage written", line)]
    if read != ["ok - local storage written before the restart is there"]:
        faults.append(f"value lost: {read}")
    elif status != 0:
        faults.append(f"exit {status}")
    return faults


def scenario_storage_close(args):
    """A value the page stores just before the program is told to close is there at the next start,
    whichever way it closes, round after round; the close knows that it is written."""
    scenario = Scenario(args)
    try:
        faults = []
        for number in range(STORE_CLOSE_ROUNDS):
            for way in ("window", "SIGTERM", "restart"):
                token = f"close-{way}-{number}-{os.getpid()}-{time.time_ns()}"
                for fault in store_and_close(scenario, args.harness, way, token):
                    faults.append(f"{way} round {number}: {fault}")
                    print(f"# {faults[-1]}", flush=True)
        rounds = STORE_CLOSE_ROUNDS * 3
        expect(not faults, f"{rounds} closes at once after a store (window, SIGTERM, restart): each ends with 0, "
                           f"knows its storage written, and the value is there at the next start {faults}")

        # A page that stores and then never answers: the close waits for it, gives up in bounded
        # time and says so in one line.
        token = f"close-hang-{os.getpid()}-{time.time_ns()}"
        program = scenario.start([args.harness, "hang", token])
        program.expect_line(r"^READY$", "a page that hangs: it is ready, its value stored")
        program.process.send_signal(signal.SIGTERM)
        status = program.finish()
        gave_up = [line for line in program.seen if GAVE_UP in line]
        expect(status == 0 and len(gave_up) == 1,
               f"a page that hangs: the program ends with 0 and says once that it gave up (exit {status}) {gave_up}")
        return 0
    finally:
        for pid, _ in processes_of(scenario.env["HOME"]):  # a hung page's process may outlive the program
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        scenario.close()


MARK_FILE = "kvo-hub-program-folder.txt"


class FeedServer:
    """Serves a folder over plain HTTP on the loopback interface."""

    def __init__(self, folder):
        import functools
        import http.server
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def scenario_self_update(args):
    """The banner's update downloads a release signed with the test's key, installs it over the
    program's own folder and restarts into it."""
    if not shutil.which("minisign"):
        print("SKIP - minisign is not installed")
        return SKIP
    scenario = Scenario(args)
    server = None
    try:
        root = scenario.root
        program_dir = os.path.join(root, "KVO Hub")
        os.makedirs(program_dir)
        # Laid out as the updater requires: the executable "kvo-hub" beside the folder's mark.
        executable = os.path.join(program_dir, "kvo-hub")
        shutil.copy2(args.harness, executable)
        with open(os.path.join(program_dir, MARK_FILE), "w") as mark:
            mark.write("KVO Hub program folder\n")

        # The new release: the same folder layout whose executable announces the new version.
        release_dir = os.path.join(root, "release")
        os.makedirs(release_dir)
        shutil.copy2(os.path.join(program_dir, MARK_FILE), release_dir)
        new_executable = os.path.join(release_dir, "kvo-hub")
        with open(new_executable, "w") as script:
            script.write('#!/bin/sh\necho "STARTED 1.3.0 $*"\n')
        os.chmod(new_executable, 0o755)
        served = os.path.join(root, "served")
        os.makedirs(served)
        archive = os.path.join(served, "kvo-hub-1.3.0-linux-x86_64.tar.gz")
        subprocess.run(["tar", "-C", release_dir, "-czf", archive, "."], check=True)

        public, secret = os.path.join(root, "test.pub"), os.path.join(root, "test.key")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, capture_output=True)
        subprocess.run(["minisign", "-S", "-s", secret, "-m", archive], check=True, capture_output=True)
        with open(archive + ".minisig", "rb") as signature, open(public, "rb") as key:
            signature_b64 = base64.b64encode(signature.read()).decode()
            pubkey_b64 = base64.b64encode(key.read()).decode()

        server = FeedServer(served)
        base = f"http://127.0.0.1:{server.port}/plugins/updates"
        os.makedirs(os.path.join(served, "plugins", "updates"))
        os.replace(archive, os.path.join(served, "plugins", "updates", os.path.basename(archive)))
        with open(os.path.join(served, "plugins", "updates", "hub-latest.json"), "w") as feed:
            json.dump({"version": "1.3.0", "notes": "Test release", "pub_date": "2026-01-05T10:00:00Z",
                       "platforms": {"linux-x86_64": {"url": f"{base}/{os.path.basename(archive)}",
                                                      "signature": signature_b64}}}, feed)

        env = dict(scenario.env, KVO_E2E_UPDATE_FEED=f"{base}/hub-latest.json", KVO_E2E_UPDATE_PUBKEY=pubkey_b64)
        program = Program([executable, "self-update"], env, root)
        scenario.programs.append(program)
        program.expect_line(r"^UPDATE_PRESSED", "the page shows the banner of 1.3.0 and it is pressed")
        restarted = program.wait_line(r"^STARTED 1\.3\.0", LIMIT)
        expect(restarted == "STARTED 1.3.0 self-update", f"the program restarted into 1.3.0 ({restarted})")
        status = program.finish()
        expect(status == 0, f"the new version ran and ended (exit {status})")
        with open(executable) as installed:
            expect("STARTED 1.3.0" in installed.read(), "the program folder now holds the new release")
        leftovers = [name for name in os.listdir(root) if name.startswith(".")]
        expect(not leftovers, f"no staging or old copy is left beside the program folder {leftovers}")
        return 0
    finally:
        if server:
            server.stop()
        scenario.close()


def scenario_display_failure(args):
    """A display whose window manager fails to start stops its Xvfb: nothing is left running."""
    root = tempfile.mkdtemp(prefix="kvo-e2e-wm-")
    try:
        failing = os.path.join(root, "openbox")
        with open(failing, "w") as out:
            out.write("#!/bin/sh\nexit 1\n")
        os.chmod(failing, 0o755)
        env = dict(os.environ, PATH=root + os.pathsep + os.environ.get("PATH", ""))
        try:
            Display(True, env).stop()
            raise Failure("a window manager that exits at once was taken as started")
        except Failure as failure:
            expect("openbox did not start" in str(failure), f"the display reports its window manager ({failure})")
        left = descendants(os.getpid())[1:]
        expect(not left, f"no process is left behind: {left}")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


SCENARIOS = {
    "display_failure": scenario_display_failure,
    "bridge": scenario_bridge,
    "real_page": scenario_real_page,
    "window": scenario_window,
    "zoom": scenario_zoom,
    "storage": scenario_storage,
    "restart": scenario_restart,
    "instance": scenario_instance,
    "bug_drop": scenario_bug_drop,
    "self_update": scenario_self_update,
    "signin": scenario_signin,
    "quit_signals": scenario_quit_signals,
    "storage_close": scenario_storage_close,
}


def run_scenario(scenarios, options):
    """Runs the scenario named on the command line, each of `options` a required option:
    its exit status, 1 on a failed expectation."""
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=scenarios)
    for option in options:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    return exit_status(scenarios[args.scenario], args)


def exit_status(test, *args):
    """Runs `test` with `args`: its exit status, 1 on a failed expectation."""
    try:
        return test(*args)
    except Failure as failure:
        print(f"FAIL - {failure}", flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(run_scenario(SCENARIOS, ("--harness", "--app", "--out")))
