#!/usr/bin/env python3
"""scripts/app against fakes: a copy of the script in a tree of its own, with a cmake, a set-up, a
program and stand-in servers that only record what they are asked. The fake program keeps the
single-instance lock and socket where the real one does, and hands over when the lock is taken."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SOURCE = os.environ.get("KVO_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WAIT = 60  # seconds: a generous limit for each awaited event

FAKE_CMAKE = r"""#!/usr/bin/env bash
# Records each call; --build makes the outputs the script uses, --install copies the program.
set -eu
echo "cmake $*" >>"$KVO_TEST_LOG"
build=build/standin
case "$1" in
--preset)
    mkdir -p "$build"
    echo "CMAKE_GENERATOR:INTERNAL=Ninja" >"$build/CMakeCache.txt" ;;
--build)
    mkdir -p "$build/src" "$build/tools/standin-servers" "$build/standin/files/download"
    cp "$KVO_TEST_FAKES/program" "$build/src/kvo-hub"
    cp "$KVO_TEST_FAKES/servers" "$build/tools/standin-servers/kvo-standin-servers"
    touch "$build/standin/files/download/KVOTamrik_1.3.0_mac.pkg" ;;
--install)
    mkdir -p "$4/kvo-hub"
    cp "$2/src/kvo-hub" "$4/kvo-hub/kvo-hub"
    echo mark >"$4/kvo-hub/kvo-hub-program-folder.txt" ;;
esac
"""

FAKE_PROGRAM = r"""#!/usr/bin/env python3
# The program: holds the single-instance lock and socket until the file "close" appears; a start
# that finds the lock taken hands over and exits 0.
import fcntl, os, socket, sys, time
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
handoffs = os.environ.get("KVO_STANDIN_HANDOFFS")
close = os.path.join(os.environ["KVO_TEST_FAKES"], "close")
while not os.path.exists(close):
    time.sleep(0.05)
if handoffs and os.path.exists(handoffs):
    with open(handoffs, "a") as out:
        out.write("[desktop] open in the browser: https://example.test/\n")
os.unlink(close)
os.unlink(path)
say("program closed")
"""

FAKE_SERVERS = r"""#!/usr/bin/env bash
# The stand-in servers: ready at once, then serve until stopped.
echo "servers started HOME=$HOME" >>"$KVO_TEST_LOG"
trap 'echo "servers stopped" >>"$KVO_TEST_LOG"; exit 0' TERM
touch "${4:?}"
while :; do sleep 0.05; done
"""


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
        self.write(os.path.join(self.tree, "scripts/setup.sh"), 'echo "setup" >>"$KVO_TEST_LOG"\n')
        self.write(os.path.join(self.tree, "src/platform/standins/installer"), "#!/bin/sh\nexit 0\n")
        for name, text in (("cmake", FAKE_CMAKE), ("program", FAKE_PROGRAM), ("servers", FAKE_SERVERS)):
            self.write(os.path.join(self.fakes, name), text)
        self.home = os.path.join(self.dir, "user-home")
        os.makedirs(self.home)
        self.env = dict(os.environ, PATH=self.fakes + ":" + os.environ["PATH"], KVO_TEST_LOG=self.log,
                        KVO_TEST_FAKES=self.fakes, HOME=self.home, DISPLAY=os.environ.get("DISPLAY", ":99"))
        for key in ("XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"):
            self.env.pop(key, None)
        self.runs = []
        self.addCleanup(self.stop_runs)

    def write(self, path, text):
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, 0o755)

    def start(self):
        run = subprocess.Popen(["bash", os.path.join(self.tree, "scripts/app")], env=self.env, cwd=self.dir,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.runs.append(run)
        return run

    def stop_runs(self):
        for run in self.runs:  # the run and what it started, also when the run itself ended
            try:
                os.killpg(run.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            run.wait()

    def lines(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, line_start, count=1):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if sum(1 for l in self.lines() if l.startswith(line_start)) >= count:
                return
            time.sleep(0.05)
        self.fail("no %d× %r in %s" % (count, line_start, self.lines()))

    def close_window(self):
        open(os.path.join(self.fakes, "close"), "w").close()

    def finish(self, run):
        out, _ = run.communicate(timeout=WAIT)
        return run.returncode, out

    def first_run(self):
        run = self.start()
        self.wait_for("program window")
        return run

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
        self.assertIn("[desktop] open in the browser: https://example.test/", out)
        self.assertIn("servers stopped", self.lines())
        self.assertEqual(os.listdir(self.home), [])  # nothing in the user's own home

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
        # The first run ends without closing its window, its stand-ins with it.
        with open(os.path.join(self.tree, "build/standin/standin/servers.pid")) as f:
            pid = int(f.read())
        os.kill(first.pid, signal.SIGKILL)
        os.kill(pid, signal.SIGKILL)
        first.wait()
        os.unlink(self.log)
        second = self.start()
        self.wait_for("program handed over")
        self.wait_for("servers started")
        time.sleep(0.5)
        self.assertIsNone(second.poll())  # keeps the stand-ins while the window is open
        self.assertNotIn("servers stopped", self.lines())
        self.close_window()
        status, out = self.finish(second)
        self.assertEqual(status, 0, out)
        self.assertIn("its stand-ins were gone and run again here until its window closes", out)
        self.assertIn("[desktop] open in the browser: https://example.test/", out)  # told in the new terminal
        self.assertIn("servers stopped", self.lines())
        self.assertFalse([l for l in self.lines() if l.startswith(("cmake", "setup"))])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
