#!/usr/bin/env python3
"""Start-up benchmark under a private Xvfb: time to first paint and peak resident memory of the
whole process tree (the web view's helper processes included), the application against a bare
GTK window with an empty WebKitGTK page, with and without compositing. Medians of warm runs."""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

SETTLE_SECONDS = 1.0  # after the first paint, so that memory reaches its start-up level
PAINT_TIMEOUT = 60


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd, "rb") as pipe:
        number = pipe.readline().strip().decode()
    return xvfb, ":" + number


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def peak_rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def one_run(argv, env):
    started = time.time_ns()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    paint_ms = None
    deadline = time.monotonic() + PAINT_TIMEOUT
    for line in process.stdout:
        if line.startswith("PAINTED "):
            paint_ms = (int(line.split()[1]) - started) / 1e6
            break
        if time.monotonic() > deadline:
            break
    time.sleep(SETTLE_SECONDS)
    rss = peak_rss_kib(descendants(process.pid))
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if paint_ms is None:
        raise RuntimeError(f"{argv} did not report a paint")
    return paint_ms, rss / 1024


class Config:
    """One program in one setting, with its own HOME and runtime folder kept across its runs."""

    def __init__(self, name, argv, display, disable_compositing):
        self.name, self.argv = name, argv
        self.root = tempfile.mkdtemp(prefix="kvo-bench-")
        home, runtime = os.path.join(self.root, "home"), os.path.join(self.root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_"))}
        self.env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1")
        if disable_compositing:
            self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.samples = []

    def run(self, keep=True):
        sample = one_run(self.argv, self.env)
        if keep:
            self.samples.append(sample)

    def medians(self):
        return statistics.median(s[0] for s in self.samples), statistics.median(s[1] for s in self.samples)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    xvfb, display = start_xvfb()
    configs = [
        Config("bare window, compositing", [args.bare], display, False),
        Config("app, compositing", [args.app, "compositing"], display, False),
        Config("bare window, WEBKIT_DISABLE_COMPOSITING_MODE=1", [args.bare], display, True),
        Config("app, WEBKIT_DISABLE_COMPOSITING_MODE=1", [args.app, "compositing"], display, True),
        Config("app, shipped default", [args.app], display, False),
    ]
    try:
        # Runs interleaved, so a change in the machine's load touches every setting alike.
        for config in configs:
            config.run(keep=False)  # warm-up: caches and storage folders made
        for _ in range(args.runs):
            for config in configs:
                config.run()
        print(f"{'':<48} {'first paint':>11} {'peak RSS':>12}   (median of {args.runs} warm runs)")
        for config in configs:
            paint, rss = config.medians()
            print(f"{config.name:<48} {paint:8.0f} ms {rss:8.0f} MiB")
        bare_on, app_on, bare_off, app_off, app_default = (config.medians() for config in configs)
        print()
        for label, app, bare in (("compositing on", app_on, bare_on), ("compositing off", app_off, bare_off),
                                 ("shipped default / floor off", app_default, bare_off),
                                 ("shipped default / floor on", app_default, bare_on)):
            print(f"ratio app/bare, {label:<30} paint {app[0] / bare[0]:5.2f}  memory {app[1] / bare[1]:5.2f}")
    finally:
        for config in configs:
            config.close()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
