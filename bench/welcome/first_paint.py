#!/usr/bin/env python3
"""The welcome card's first paint as a new user sees it: the real program,
started with fresh folders under Xvfb + openbox + xcompmgr, from its launch to
the first change of the screen where the card is centred.

    python3 bench/welcome/first_paint.py [BUILD_DIR] [STARTS]

Beside it, the floor from the same session: an xterm launched over the same
point, to its first change there. Each figure is the median of STARTS (5)
starts, every start counted; the figures are printed, never asserted."""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from xscreen import Screen  # noqa: E402
from xsession import session  # noqa: E402

GOAL_MS = 1000
TIMEOUT_S = 30


class Watch(Screen):
    """The root window, watched for its first change at a pixel."""

    def first_change(self, start, px, py, before):
        while time.monotonic() - start < TIMEOUT_S:
            v = self.pixel(px, py)
            if v is not None and v != before:
                return (time.monotonic() - start) * 1000
            time.sleep(0.005)
        return None


def one(env, screen, argv, px, py):
    before = screen.pixel(px, py)
    start = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return screen.first_change(start, px, py, before)
    finally:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        time.sleep(1.0)  # the window gone from the screen


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tarvo = os.path.join(build, "tarvo")
    with session(compositor=True) as env:
        screen = Watch(env["DISPLAY"])
        cx, cy = 960, 540  # the card is centred on the 1920x1080 screen
        card, floor = [], []
        for _ in range(starts):
            # A first start each time: no settings, so the card shows. The
            # session itself (its buses, caches) is the one user's throughout.
            for base in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
                shutil.rmtree(os.path.join(env[base], "com.tarvo.desktop"), ignore_errors=True)
            card.append(one(env, screen, [tarvo], cx, cy))
            floor.append(one(env, screen, ["xterm", "-geometry", "40x10+860+490"], cx, cy))
    load = open("/proc/loadavg").read().split()[0]

    def show(vs):
        seen = [v for v in vs if v is not None]
        missed = len(vs) - len(seen)
        if not seen:
            return f"none seen ({missed} missed)"
        return (f"median {statistics.median(seen):.0f} ms (min {min(seen):.0f}, max {max(seen):.0f}"
                + (f", {missed} missed" if missed else "") + ")")

    print(f"welcome first paint, launch -> the card on screen ({starts} starts, load {load})")
    print(f"  Tarvo:          {show(card)} | goal <= {GOAL_MS} ms")
    print(f"  floor (xterm):  {show(floor)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
