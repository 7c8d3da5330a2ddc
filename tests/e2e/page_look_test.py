#!/usr/bin/env python3
"""Glass and fields as the real window draws them (WebKitGTK without compositing), under a private
Xvfb with openbox: the page's driver script (page_look.js) updates a product and shows the toast,
the uninstall dialog over an open drawer and the bug dialog over the settings; each is pictured
over two different backgrounds, and what lies behind must not show through. Pictures of the rack
after the update and of both dialogs go to --out.

Exit 0: passed, 1: failed, 77: skipped.
"""
import os
import sys
import time

from e2e_test import (LIMIT, SKIP, Failure, driver_scenario, exit_status, expect, run_page_report, screenshot,
                      visible_windows, wait_for)
from frames import Screen

# What may differ between two pictures of the same glass over different backgrounds, per channel.
SAME_LEVELS = 4
# How near the most common colour of a field must be to the stylesheet's.
FIELD_LEVELS = 3
STILL_SECONDS = 10  # a region is pictured once two reads agree, or after this long
SAVED = {"updating", "updated", "dialog-over-drawer", "bug-over-settings", "toast-over-drawer"}
# Pictures of a passing face (the done meter lasts about a second): saved at once, not once still.
AT_ONCE = {"updating"}


def region(data, stride, x, y, w, h):
    """The pixels of a region as (r, g, b) tuples, row by row."""
    pixels = []
    for row in range(y, y + h):
        line = data[row * stride + 4 * x:row * stride + 4 * (x + w)]
        pixels.extend(zip(line[2::4], line[1::4], line[0::4]))
    return pixels


class Window:
    def __init__(self, scenario, window):
        self.scenario = scenario
        self.id = window
        self.screen = Screen(scenario.display.name)
        match = scenario.x("xdotool", "getwindowgeometry", window)
        size = match.split("Geometry:")[1].split()[0]
        self.width, self.height = (int(v) for v in size.split("x"))

    def read(self, x, y, w, h):
        data = self.screen.pixels(int(self.id), self.width, self.height)
        if data is None:
            raise Failure("the window is gone")
        return region(data, 4 * self.width, x, y, w, h)

    def still(self, x, y, w, h):
        """The region once two reads a little apart agree (an animation may run behind faulty glass)."""
        last = self.read(x, y, w, h)
        deadline = time.monotonic() + STILL_SECONDS
        while time.monotonic() < deadline:
            time.sleep(0.15)
            now = self.read(x, y, w, h)
            if now == last:
                return now
            last = now
        return last

    def close(self):
        self.screen.close()


def inside_corners(w, h, r):
    """Indexes of a w by h region's pixels, less the four corner squares of side r."""
    return [row * w + col for row in range(h) for col in range(w)
            if not ((row < r or row >= h - r) and (col < r or col >= w - r))]


def most_common(pixels):
    counts = {}
    for colour in pixels:
        counts[colour] = counts.get(colour, 0) + 1
    colour, count = max(counts.items(), key=lambda item: item[1])
    return colour, count / max(1, len(pixels))


def main():
    args, scenario = driver_scenario()
    window = None
    faults = []
    try:
        scenario.env["TMPDIR"] = scenario.root
        program = scenario.start([args.harness, "look", args.script])
        shots = {}
        while True:
            line = program.wait_line(r"^(SHOT |SAME |FIELD |\d+ passed, \d+ failed|SKIP|TIMEOUT)", LIMIT)
            if line is None and program.process.poll() is None:
                raise Failure(f"the page's next step: no line within {LIMIT} s")
            if not line or not line.startswith(("SHOT", "SAME", "FIELD")):
                break
            program.seen.remove(line)  # wait_line looks through the lines already seen
            words = line.split()
            if window is None:
                ids = wait_for(lambda: visible_windows(scenario), "the program's window is there")
                window = Window(scenario, ids[0])
            if words[0] == "SHOT":
                name, ack = words[1], int(words[2])
                x, y, w, h = (int(v) for v in words[3:7])
                saved = os.path.join(args.out, f"look-{name}.png")
                if name in AT_ONCE:
                    screenshot(scenario, window.id, saved)
                shots[name] = ((x, y, w, h), window.still(x, y, w, h))
                if name in SAVED - AT_ONCE:
                    screenshot(scenario, window.id, saved)
                scenario.x("xdotool", "mousemove", "--window", window.id, "3", str(ack))
            elif words[0] == "SAME":
                a, b = words[1], words[2]
                x, y, w, h, r = (int(v) for v in words[3:8])
                left_out = [tuple(int(v) for v in words[i:i + 4]) for i in range(8, len(words), 4)]
                (rect_a, first), (rect_b, second) = shots[a], shots[b]
                if rect_a != (x, y, w, h) or rect_b != (x, y, w, h):
                    faults.append(f"{a} and {b} were pictured over other regions")
                    continue
                inside = [i for i in inside_corners(w, h, r)
                          if not any(ex <= x + i % w < ex + ew and ey <= y + i // w < ey + eh for ex, ey, ew, eh in left_out)]
                pairs = [(first[i], second[i]) for i in inside]
                worst = max(max(abs(p - q) for p, q in zip(one, two)) for one, two in pairs)
                where = [(x + i % w, y + i // w, first[i], second[i]) for i in inside if first[i] != second[i]]
                what = (f"{a} and {b}: the glass hides what lies behind "
                        f"(largest difference {worst} levels, {len(where)} of {len(pairs)} pixels differ)")
                if worst > SAME_LEVELS:
                    what += "".join(f"\n      at ({px}, {py}): {one} and {two}" for px, py, one, two in where[:8])
                print(f"{'ok' if worst <= SAME_LEVELS else 'FAIL'} - {what}", flush=True)
                if worst > SAME_LEVELS:
                    faults.append(what)
            else:
                name = words[1]
                x, y, w, h = (int(v) for v in words[2:6])
                want = tuple(int(words[6][i:i + 2], 16) for i in (1, 3, 5))
                (sx, sy, _, _), pixels = shots[name]
                stride_w = shots[name][0][2]
                inside = [pixels[(row - sy) * stride_w + (col - sx)] for row in range(y, y + h) for col in range(x, x + w)]
                colour, share = most_common(inside)
                near = all(abs(c - t) <= FIELD_LEVELS for c, t in zip(colour, want))
                what = f"the field in {name} is drawn #{''.join(f'{c:02x}' for c in colour)} ({share:.0%}), the stylesheet's {words[6]}"
                print(f"{'ok' if near else 'FAIL'} - {what}", flush=True)
                if not near:
                    faults.append(what)
        if run_page_report(scenario, program, LIMIT) == SKIP:
            return SKIP
        expect(not faults, f"the pictures agree ({len(faults)} faults)" + "".join(f"\n    {f}" for f in faults))
        return 0
    finally:
        if window:
            window.close()
        scenario.close()


if __name__ == "__main__":
    sys.exit(exit_status(main))
