#!/usr/bin/env python3
"""How the real program's window looks while it opens, and the toolkit's own pop-ups on the dark
page, read from a private Xvfb. Exit 0: passed, 1: failed, 77: skipped."""
import sys
import time

from e2e_test import LIMIT, Scenario, expect, run_scenario, wait_for
from frames import Frame, Screen

PAGE_BACKGROUND = (0x1C, 0x19, 0x16)
WINDOW_SIZE = (1120, 720)
# From the window's first showing until the sign-in screen is drawn: a few seconds, over ten on a
# loaded machine; the wait ends when it is drawn, this is only its limit.
SAMPLE_SECONDS = LIMIT
PLAIN = 0.9  # a frame of one colour: the toolkit's background, an empty web view or the splash


def main_window(screen):
    found = [(window, width, height) for window, width, height in screen.shown_windows(managed_only=True)
             if (width, height) == WINDOW_SIZE]
    return found[0] if found else None


def describe(frame):
    return ", ".join(f"#{r:02x}{g:02x}{b:02x} {share:.0%}" for (r, g, b), share in frame.shares()[:3])


def dark_start(args):
    """From its first frame the window shows the page's background, never a light toolkit
    background or a white web view, until the sign-in screen is drawn."""
    scenario = Scenario(args)
    screen = Screen(scenario.display.name)
    try:
        program = scenario.start([args.app])
        shown = wait_for(lambda: main_window(screen), "the program shows its window", interval=0.002)
        # Each picture that differs from the one before, with when it was first read.
        frames, drawn, read, last = [], None, 0, None
        started = time.monotonic()
        while time.monotonic() - started < SAMPLE_SECONDS:
            data = screen.pixels(*shown)
            if data is None:
                break
            read += 1
            if data != last:
                last = data
                frames.append((time.monotonic(), Frame(data)))
            frame = frames[-1][1]
            # Done once the page has drawn more than a plain screen for a second.
            if frame.top_share() < PLAIN:
                drawn = drawn or time.monotonic()
                if time.monotonic() - drawn > 1.0:
                    break
            else:
                drawn = None
        waited = time.monotonic() - started
        print(f"# {read} frames read, {len(frames)} different, over {waited:.2f} s")
        for when, frame in frames[:3]:
            print(f"#   +{when - frames[0][0]:.3f} s: {describe(frame)}")
        expect(read >= 5, f"frames were read while the window opened ({read})")
        expect(frames[-1][1].shares()[0][1] < PLAIN,
               f"the sign-in screen was drawn ({describe(frames[-1][1])}, after {waited:.1f} s of a limit of {SAMPLE_SECONDS} s)")
        light = [(when - frames[0][0], frame) for when, frame in frames if frame.light_share() > 0.2]
        expect(not light, "no frame is light" + (f" (+{light[0][0]:.3f} s: {describe(light[0][1])})" if light else ""))
        plain = [(when - frames[0][0], frame) for when, frame in frames if frame.shares()[0][1] >= PLAIN]
        other = [(when, frame) for when, frame in plain if frame.share_near(PAGE_BACKGROUND) < PLAIN]
        expect(plain and not other, f"every plain frame ({len(plain)}) is the page's background #1c1916" +
               (f" (+{other[0][0]:.3f} s: {describe(other[0][1])})" if other else ""))
        program.stop()
        return 0
    finally:
        screen.close()
        scenario.close()


def dark_popups(args):
    """A pop-up that the toolkit draws over the page (here the web view's context menu) is dark."""
    scenario = Scenario(args)
    screen = Screen(scenario.display.name)
    try:
        program = scenario.start([args.app])
        shown = wait_for(lambda: main_window(screen), "the program shows its window")
        wait_for(lambda: (data := screen.pixels(*shown)) and Frame(data).top_share() < PLAIN,
                 "the page draws the sign-in screen")
        before = {window for window, _, _ in screen.shown_windows()}
        scenario.x("xdotool", "mousemove", "--sync", "300", "300")
        scenario.x("xdotool", "click", "3")
        popup = wait_for(lambda: [w for w in screen.shown_windows() if w[0] not in before],
                         "a right click opens the context menu")
        window, width, height = popup[0]
        # Drawn: a background colour covers most of it with its items' text on it, and the picture
        # holds still (a busy machine maps the pop-up before it is painted).
        last = [None]

        def drawn():
            data = screen.pixels(window, width, height)
            still, last[0] = data is not None and data == last[0], data
            frame = Frame(data, step=1) if still else None
            return frame if frame and 0.5 < frame.shares()[0][1] < 0.99 else None
        frame = wait_for(drawn, "the context menu is drawn", interval=0.05)
        (r, g, b), share = frame.shares()[0]
        print(f"# context menu {width}x{height}: {describe(frame)}")
        expect(share > 0.5 and max(r, g, b) < 0x60, f"the context menu is dark (#{r:02x}{g:02x}{b:02x})")
        scenario.x("xdotool", "key", "Escape")
        program.stop()
        return 0
    finally:
        screen.close()
        scenario.close()


SCENARIOS = {"dark_start": dark_start, "dark_popups": dark_popups}

if __name__ == "__main__":
    sys.exit(run_scenario(SCENARIOS, ("--app",)))
