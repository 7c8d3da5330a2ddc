#!/usr/bin/env python3
"""scripts/app against fakes: a copy of the script in a tree of its own, with a cmake, a set-up, npm, a
program and stand-in servers that only record what they are asked, and the real stand-in `open`. The
fake program keeps the single-instance lock and socket where the real one does, hands over when the
lock is taken, and on closing writes lines of its own between hand-offs to the desktop. Like the real
program (posix_spawnp), it passes its descriptors on to what it starts."""

import fcntl
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE = os.environ.get("KVO_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WAIT = 60  # seconds: a generous limit for each awaited event

FAKE_CMAKE = r"""#!/usr/bin/env bash
# Records each call; --build makes the outputs the script uses (building the page through npm, and
# holding between its two lines while the file "hold-build" exists), --install copies the program.
set -eu
echo "cmake $*" >>"$KVO_TEST_LOG"
build=build/standin
case "$1" in
--preset)
    mkdir -p "$build"
    echo "CMAKE_GENERATOR:INTERNAL=Ninja" >"$build/CMakeCache.txt" ;;
--build)
    echo "[1/2] Building the page (npm run build)"
    npm run build
    while [ -e "$KVO_TEST_FAKES/hold-build" ]; do sleep 0.05; done
    mkdir -p "$build/src" "$build/tools/standin-servers" "$build/standin/files/download"
    cp "$KVO_TEST_FAKES/program" "$build/src/kvo-hub"
    cp "$KVO_TEST_FAKES/servers" "$build/tools/standin-servers/kvo-standin-servers"
    touch "$build/standin/files/download/KVOTamrik_1.3.0_mac.pkg"
    echo "[2/2] Linking CXX executable src/kvo-hub" ;;
--install)
    mkdir -p "$4/kvo-hub"
    cp "$2/src/kvo-hub" "$4/kvo-hub/kvo-hub"
    echo mark >"$4/kvo-hub/kvo-hub-program-folder.txt" ;;
esac
"""

FAKE_SETUP = r"""# Records the call; holds while the file "hold-setup" exists.
echo "setup" >>"$KVO_TEST_LOG"
npm ci
while [ -e "$KVO_TEST_FAKES/hold-setup" ]; do sleep 0.05; done
"""

FAKE_NPM = r"""#!/usr/bin/env bash
# Writes its cache and a debug log where npm does, and records where that was.
cache=${npm_config_cache:-$HOME/.npm}
mkdir -p "$cache/_cacache" "$cache/_logs"
echo "debug" >>"$cache/_logs/debug-0.log"
echo "npm $* cache=$cache" >>"$KVO_TEST_LOG"
"""

FAKE_XDG_OPEN = r"""#!/bin/sh
echo "xdg-open $*" >>"$KVO_TEST_LOG"
"""

FAKE_PROGRAM = r"""#!/usr/bin/env python3
# The program: holds the single-instance lock and socket until the file "close" appears; a start
# that finds the lock taken hands over and exits 0. Closing, it writes three lines of its own, each
# followed by a hand-off through the stand-in open, started with the program's descriptors as the
# real program starts its tools. With the file "browser", the first hand-off also starts a browser
# that stays open after the window closes; with the file "many-handoffs" (a count), the program
# last writes that many hand-offs as fast as it can, as the stand-in tools write them.
import fcntl, os, socket, subprocess, sys, time
fakes = os.environ["KVO_TEST_FAKES"]
log = os.environ["KVO_TEST_LOG"]
def say(text):
    with open(log, "a") as out:
        out.write(text + "\n")
place = os.environ.get("XDG_RUNTIME_DIR") or os.environ.get("XDG_CACHE_HOME") or os.path.join(os.environ["HOME"], ".cache")
channel = os.path.join(place, "com.morvainaudio.hub-%d" % os.geteuid())
os.makedirs(channel, mode=0o700, exist_ok=True)
lock = open(os.path.join(channel, "instance.lock"), "a")
try:
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError:
    say("program handed over")
    sys.exit(0)
env = {k: os.environ.get(k, "") for k in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                            "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND", "KVO_STANDIN_ROOT",
                                            "KVO_STANDIN_HANDOFFS")}
say("program window " + repr(env))
listener = socket.socket(socket.AF_UNIX)
path = os.path.join(channel, "instance.sock")
if os.path.exists(path):
    os.unlink(path)
listener.bind(path)
listener.listen()
close = os.path.join(fakes, "close")
while not os.path.exists(close):
    time.sleep(0.05)
for n in (1, 2, 3):
    print("program: line %d" % n, flush=True)
    subprocess.run(["src/platform/standins/open", "https://example.test/%d" % n], check=True, close_fds=False)
    if n == 1 and os.path.exists(os.path.join(fakes, "browser")):
        browser = subprocess.Popen(["sleep", "3600"], close_fds=False, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        say("browser %d" % browser.pid)
many = os.path.join(fakes, "many-handoffs")
if os.path.exists(many):
    with open(many) as f:
        count = int(f.read())
    fifo = os.environ["KVO_STANDIN_HANDOFFS"]
    # Room for them all, so that the program ends with them all still in the FIFO.
    room = os.open(fifo, os.O_RDWR)
    fcntl.fcntl(room, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
    for n in range(count):
        fd = os.open(fifo, os.O_RDWR)  # a FIFO's writer that never waits for a reader (_lib.sh)
        os.write(fd, b"[desktop] open: /many/%d\n" % n)
        os.close(fd)
    os.close(room)
os.unlink(close)
os.unlink(path)
say("program closed")
"""

FAKE_SERVERS = r"""#!/usr/bin/env bash
# The stand-in servers: ready at once, then serve until stopped.
echo "servers started HOME=$HOME" >>"$KVO_TEST_LOG"
trap 'echo "servers: stopped"; echo "servers stopped" >>"$KVO_TEST_LOG"; exit 0' TERM
echo "servers: listening"
touch "${4:?}"
while :; do sleep 0.05; done
"""

HANDOFF_LINES = ["[desktop] open in the browser: https://example.test/%d" % n for n in (1, 2, 3)]
PROGRAM_LINES = ["program: line %d" % n for n in (1, 2, 3)]


class Run:
    """One scripts/app whose output (stdout and stderr together) goes to a regular file, a pipe or a
    terminal (pty); a thread collects what comes through a pipe or a terminal."""

    def __init__(self, command, env, cwd, output, file_path):
        self.output = output
        self.file_path = file_path
        self.collected = b""
        self.lock = threading.Lock()
        self.reader = None
        self.master = None
        if output == "file":
            with open(file_path, "w") as target:  # as `> run.log 2>&1`: not appending
                self.process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=target,
                                                stderr=subprocess.STDOUT, start_new_session=True)
            return
        if output == "pipe":
            self.process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
            source = self.process.stdout.fileno()
        else:
            self.master, slave = pty.openpty()
            self.process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave,
                                            stderr=subprocess.STDOUT, start_new_session=True)
            os.close(slave)
            source = self.master
        self.reader = threading.Thread(target=self.collect, args=(source,), daemon=True)
        self.reader.start()

    def collect(self, source):
        while True:
            try:
                data = os.read(source, 4096)
            except OSError:  # a terminal whose every other end is closed
                data = b""
            if not data:
                return
            with self.lock:
                self.collected += data

    def text(self):
        if self.output == "file":
            with open(self.file_path, "rb") as f:
                data = f.read()
        else:
            with self.lock:
                data = self.collected
        return data.decode(errors="replace").replace("\r\n", "\n")

    def wait_text(self, line, also=lambda: False):
        """Waits until the output holds `line` (or `also()` holds); says whether the line came."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if line in self.text().splitlines():
                return True
            if also():
                return False
            time.sleep(0.05)
        return False

    def finish(self):
        """Waits for the run and for the end of its output; its status and output."""
        self.process.wait(timeout=WAIT)
        if self.reader:
            self.reader.join(timeout=WAIT)  # until every writer of the pipe or terminal has closed it
            if self.reader.is_alive():
                raise AssertionError("the output of the run was not closed within %d s: %r" % (WAIT, self.text()))
        return self.process.returncode, self.text()

    def kill(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # the run and what it started
        except ProcessLookupError:
            pass
        self.process.wait()
        if self.master is not None:
            os.close(self.master)
            self.master = None
        if self.process.stdout:
            self.process.stdout.close()


class AppScript(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvo-app-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.tree = os.path.join(self.dir, "tree")
        self.fakes = os.path.join(self.dir, "fakes")
        self.log = os.path.join(self.dir, "log")
        os.makedirs(os.path.join(self.tree, "scripts"))
        os.makedirs(os.path.join(self.tree, "src/platform/standins"))
        os.makedirs(self.fakes)
        shutil.copy(os.path.join(SOURCE, "scripts/app"), os.path.join(self.tree, "scripts/app"))
        shutil.copy(os.path.join(SOURCE, "CMakePresets.json"), self.tree)
        for tool in ("open", "_lib.sh"):
            shutil.copy(os.path.join(SOURCE, "src/platform/standins", tool), os.path.join(self.tree, "src/platform/standins"))
        self.write(os.path.join(self.tree, "scripts/setup.sh"), FAKE_SETUP)
        self.write(os.path.join(self.tree, "src/platform/standins/installer"), "#!/bin/sh\nexit 0\n")
        for name, text in (("cmake", FAKE_CMAKE), ("program", FAKE_PROGRAM), ("servers", FAKE_SERVERS),
                           ("npm", FAKE_NPM), ("xdg-open", FAKE_XDG_OPEN)):
            self.write(os.path.join(self.fakes, name), text)
        self.home = os.path.join(self.dir, "user-home")
        os.makedirs(self.home)
        self.env = dict(os.environ, PATH=self.fakes + ":" + os.environ["PATH"], KVO_TEST_LOG=self.log,
                        KVO_TEST_FAKES=self.fakes, HOME=self.home, DISPLAY=os.environ.get("DISPLAY", ":99"))
        for key in ("XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR",
                    "KVO_STANDIN_LOG", "KVO_STANDIN_HANDOFFS"):
            self.env.pop(key, None)
        for key in [k for k in self.env if k.lower().startswith("npm_config_")]:
            del self.env[key]
        self.runs = []
        self.addCleanup(self.stop_runs)

    def write(self, path, text):
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, 0o755)

    def start(self, output="pipe"):
        run = Run(["bash", os.path.join(self.tree, "scripts/app")], self.env, self.dir, output,
                  os.path.join(self.dir, "run-%d.log" % len(self.runs)))
        self.runs.append(run)
        return run

    def stop_runs(self):
        for run in self.runs:  # also when the run itself ended
            run.kill()

    def lines(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def count(self, line_start):
        return sum(1 for l in self.lines() if l.startswith(line_start))

    def wait_for(self, line_start, count=1):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.count(line_start) >= count:
                return
            time.sleep(0.05)
        self.fail("no %d× %r in %s" % (count, line_start, self.lines()))

    def close_window(self):
        open(os.path.join(self.fakes, "close"), "w").close()

    def hold(self, name):
        open(os.path.join(self.fakes, name), "w").close()

    def release(self, name):
        os.unlink(os.path.join(self.fakes, name))

    def finish(self, run):
        return run.finish()

    def first_run(self, output="pipe"):
        """A run that has opened the window and finished starting: it holds the run lock until the
        program's channel listens, and a run started before that says that it waits for it."""
        run = self.start(output)
        self.wait_for("program window")
        self.wait_run_lock_free()
        return run

    def wait_run_lock_free(self):
        deadline = time.monotonic() + WAIT
        with open(os.path.join(self.tree, "build/standin/.app.lock"), "a") as lock:
            while True:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(lock, fcntl.LOCK_UN)
                    return
                except BlockingIOError:
                    if time.monotonic() >= deadline:
                        self.fail("the run lock is still held after %d s" % WAIT)
                    time.sleep(0.05)

    def kill_first_run_and_its_stand_ins(self, first):
        """The first run ends without closing its window, its stand-ins with it. Their process id is
        left behind, and is then one of no process (a killed one may stay a zombie here)."""
        pid_file = os.path.join(self.tree, "build/standin/standin/servers.pid")
        with open(pid_file) as f:
            pid = int(f.read())
        os.kill(first.process.pid, signal.SIGKILL)
        os.kill(pid, signal.SIGKILL)
        first.process.wait()
        gone = subprocess.Popen(["true"])
        gone.wait()
        with open(pid_file, "w") as f:
            f.write("%d\n" % gone.pid)

    def assertNoShellErrors(self, out):
        self.assertFalse([l for l in out.splitlines() if re.search(r"scripts/app: line \d+:", l)], out)

    def test_a_run_keeps_its_state_in_the_build_folder_and_a_warm_run_builds_only(self):
        run = self.first_run()
        window = [l for l in self.lines() if l.startswith("program window")][0]
        env = eval(window[len("program window "):])
        build = os.path.join(self.tree, "build/standin")
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "KVO_STANDIN_ROOT"):
            self.assertTrue(env[key].startswith(build + "/"), (key, env[key]))
        self.assertEqual(env["GSETTINGS_BACKEND"], "memory")
        self.assertIn("servers started HOME=" + os.path.join(build, "home"), self.lines())
        self.close_window()
        status, out = self.finish(run)
        self.assertEqual(status, 0, out)
        self.assertIn(HANDOFF_LINES[0], out.splitlines())
        self.assertIn("servers stopped", self.lines())
        # npm's cache and logs of the set-up and the page build lie in the build folder; nothing in
        # the user's own home.
        npm_calls = [l for l in self.lines() if l.startswith("npm ")]
        self.assertEqual([l.split()[1] for l in npm_calls], ["ci", "run"])
        for call in npm_calls:
            self.assertTrue(call.split("cache=")[1].startswith(os.path.join(self.tree, "build") + "/"), call)
        self.assertEqual(os.listdir(self.home), [])

        cold = self.lines()
        self.assertEqual([l.split()[1] for l in cold if l.startswith("cmake")], ["--preset", "--build", "--install"])
        os.unlink(self.log)
        run = self.first_run()
        self.close_window()
        self.assertEqual(self.finish(run)[0], 0)
        self.assertEqual([l for l in self.lines() if l.startswith("cmake")], ["cmake --build --preset standin -j %d" % len(os.sched_getaffinity(0))])

        # A changed preset is configured again; a program folder changed by an update is put back.
        with open(os.path.join(self.tree, "CMakePresets.json"), "a") as f:
            f.write("\n")
        with open(os.path.join(build, "program/kvo-hub/kvo-hub"), "a") as f:
            f.write("# updated\n")
        os.unlink(self.log)
        run = self.first_run()
        self.close_window()
        self.assertEqual(self.finish(run)[0], 0)
        self.assertEqual([l.split()[1] for l in self.lines() if l.startswith("cmake")], ["--preset", "--build", "--install"])
        self.assertEqual(os.listdir(self.home), [])

    def test_a_second_run_hands_over_to_the_open_window_and_installs_nothing(self):
        first = self.first_run()
        os.unlink(self.log)
        status, out = self.finish(self.start())
        self.assertEqual(status, 0, out)
        self.assertEqual(out.strip().splitlines(), ["scripts/app: KVO Hub is already open (brought to the front); "
                                                    "nothing was built or installed"])
        self.assertEqual(self.lines(), ["program handed over"])  # no set-up, cmake, servers
        self.close_window()
        self.assertEqual(self.finish(first)[0], 0)

    def test_a_second_run_brings_back_gone_stand_ins_until_the_window_closes(self):
        first = self.first_run()
        self.kill_first_run_and_its_stand_ins(first)
        os.unlink(self.log)
        second = self.start()
        self.wait_for("program handed over")
        self.wait_for("servers started")
        time.sleep(0.5)
        self.assertIsNone(second.process.poll())  # keeps the stand-ins while the window is open
        self.assertNotIn("servers stopped", self.lines())
        self.close_window()
        status, out = self.finish(second)
        self.assertEqual(status, 0, out)
        self.assertIn("its stand-ins were gone and run again here until its window closes", out)
        for line in HANDOFF_LINES:  # told in the new terminal
            self.assertIn(line, out.splitlines())
        self.assertNoShellErrors(out)  # the gone stand-ins' process is looked for quietly
        self.assertIn("servers stopped", self.lines())
        self.assertFalse([l for l in self.lines() if l.startswith(("cmake", "setup"))])

    def test_every_line_reaches_the_output_whatever_it_is(self):
        # The run's own lines, its children's and the hand-offs all survive in a regular file (which
        # the hand-offs must not write over), a pipe and a terminal; so too for a second run that
        # brings back the gone stand-ins of an open window and is told its hand-offs.
        build_lines = ["[1/2] Building the page (npm run build)", "[2/2] Linking CXX executable src/kvo-hub"]
        server_lines = ["servers: listening", "servers: stopped"]
        taken_over = ["scripts/app: KVO Hub is already open (brought to the front); its stand-ins were gone and run "
                      "again here until its window closes"]
        for scenario in ("first run", "second run takes over"):
            for output in ("file", "pipe", "pty"):
                with self.subTest(scenario=scenario, output=output):
                    self.fresh_tree()
                    if scenario == "first run":
                        run = self.first_run(output)
                        expected = build_lines + server_lines + PROGRAM_LINES + HANDOFF_LINES
                    else:
                        self.kill_first_run_and_its_stand_ins(self.first_run())
                        run = self.start(output)
                        self.wait_for("servers started", 2)
                        self.assertTrue(run.wait_text(taken_over[0]), run.text())
                        expected = server_lines + taken_over + HANDOFF_LINES
                    self.close_window()
                    status, out = self.finish(run)
                    self.assertEqual(status, 0, out)
                    self.assertEqual(sorted(l for l in out.splitlines() if l), sorted(expected))
                    # A browser is started only where one can run: never as root.
                    xdg = [l for l in self.lines() if l.startswith("xdg-open")]
                    self.assertEqual(xdg, [] if os.geteuid() == 0 else ["xdg-open https://example.test/%d" % n for n in (1, 2, 3)])

    def test_a_browser_left_open_by_a_hand_off_does_not_keep_the_run_from_ending(self):
        # The browser was started by a tool that the program started, and holds every descriptor
        # the program was given; the run still ends when the window closes, its hand-offs told.
        self.hold("browser")
        run = self.first_run("file")
        self.close_window()
        self.wait_for("browser ")
        browser = int([l for l in self.lines() if l.startswith("browser ")][0].split()[1])
        self.addCleanup(self.end_process, browser)
        try:
            status, out = self.finish(run)
        except subprocess.TimeoutExpired:
            self.fail("the run did not end within %d s of its window closing, while a browser it started stays "
                      "open: %r" % (WAIT, run.text()))
        self.assertEqual(status, 0, out)
        self.assertEqual([l for l in out.splitlines() if l.startswith("[desktop]")], HANDOFF_LINES)
        self.assertTrue(self.process_alive(browser))  # still open when the run ended

    def test_every_hand_off_written_as_the_window_closes_is_in_the_output_when_the_run_ends(self):
        count = 10000  # all still in the FIFO when the program has ended
        with open(os.path.join(self.fakes, "many-handoffs"), "w") as f:
            f.write(str(count))
        run = self.first_run("file")
        self.close_window()
        status, out = self.finish(run)
        self.assertEqual(status, 0, out)
        handoffs = [l for l in out.splitlines() if l.startswith("[desktop]")]
        self.assertEqual(len(handoffs), len(HANDOFF_LINES) + count)
        self.assertEqual(handoffs, HANDOFF_LINES + ["[desktop] open: /many/%d" % n for n in range(count)])

    @staticmethod
    def process_alive(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False

    @staticmethod
    def end_process(pid):
        """Ends the fake browser `pid`, if it is still that process."""
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if f.read().split(b"\0")[:2] != [b"sleep", b"3600"]:
                    return
            os.kill(pid, signal.SIGKILL)
        except (FileNotFoundError, ProcessLookupError):
            pass

    def fresh_tree(self):
        """A fresh tree and log for the next case of a table."""
        self.stop_runs()
        self.runs = []
        shutil.rmtree(os.path.join(self.tree, "build"), ignore_errors=True)
        for path in (self.log, os.path.join(self.fakes, "close")):
            if os.path.exists(path):
                os.unlink(path)

    def test_the_builds_lines_come_through_a_pipe_one_by_one(self):
        self.hold("hold-build")
        self.addCleanup(lambda: os.path.exists(os.path.join(self.fakes, "hold-build")) and self.release("hold-build"))
        run = self.start("pipe")
        # The build's first line arrives while the build still runs.
        self.assertTrue(run.wait_text("[1/2] Building the page (npm run build)"), run.text())
        self.release("hold-build")
        self.wait_for("program window")
        self.close_window()
        self.assertEqual(self.finish(run)[0], 0)

    def test_two_runs_started_together_take_turns(self):
        # The first run is in its set-up when the second starts: the second waits, then finds the
        # first's window. One set-up, one build, one set of stand-ins.
        self.hold("hold-setup")
        self.addCleanup(lambda: os.path.exists(os.path.join(self.fakes, "hold-setup")) and self.release("hold-setup"))
        first = self.start()
        self.wait_for("setup")
        second = self.start()
        waiting = "scripts/app: another run is starting KVO Hub; waiting for it"
        waited = second.wait_text(waiting, also=lambda: self.count("setup") > 1)
        self.assertTrue(waited, (second.text(), self.lines()))
        self.release("hold-setup")
        self.wait_for("program window")
        self.wait_for("program handed over")
        status, out = self.finish(second)
        self.assertEqual(status, 0, out)
        self.assertEqual(out.strip().splitlines(), [waiting, "scripts/app: KVO Hub is already open (brought to the "
                                                             "front); nothing was built or installed"])
        self.close_window()
        self.assertEqual(self.finish(first)[0], 0)
        self.assertEqual((self.count("setup"), self.count("cmake --build"), self.count("servers started")), (1, 1, 1),
                         self.lines())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
