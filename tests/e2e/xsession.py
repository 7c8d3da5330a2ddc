"""Pieces shared by the window tests and the benchmarks: a private Xvfb, stopping a started
process, the process tree below one, and probe scripts written out for the real page."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
# Put before every probe: the helper that sets the stored choices.
STORE_CHOICES = os.path.join(HERE, "store_choices.js")


def start_xvfb():
    """A private Xvfb on the first free display: (process, display name)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    try:
        with os.fdopen(read_fd, "rb") as pipe:
            number = pipe.readline().strip().decode()
        if not number:
            raise RuntimeError("Xvfb did not start")
    except BaseException:
        stop_process(xvfb, 10)
        raise
    return xvfb, ":" + number


def stop_process(process, timeout=None):
    """SIGTERM, then SIGKILL when it has not ended within `timeout` seconds."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def descendants(root):
    """`root` and every process below it."""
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


def write_probe(source, path, replacements):
    """The probe `source` with its placeholders replaced, after the shared helpers, written to `path`."""
    with open(STORE_CHOICES) as helpers, open(source) as probe:
        text = helpers.read() + probe.read()
    for placeholder, value in replacements.items():
        text = text.replace(placeholder, value)
    with open(path, "w") as out:
        out.write(text)
    return path


def run_interleaved(configs, runs):
    """A warm-up run of each (caches and storage folders made), then `runs` rounds, interleaved so
    that a change in the machine's load touches every setting alike."""
    for config in configs:
        config.run(keep=False)
    for _ in range(runs):
        for config in configs:
            config.run()
