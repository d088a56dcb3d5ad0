#!/usr/bin/env python3
"""The welcome card's first paint as a new user sees it: the real program,
started with fresh folders under Xvfb + openbox + xcompmgr, from its launch to
the card on screen where it is centred.

    python3 bench/welcome/first_paint.py [BUILD_DIR] [STARTS]

Two figures per start, both read from the screen: the first change of a band
across the card's middle, and the moment that band first holds what it holds
once the card has settled (what it holds 2 s after the first change, but for
a repaint's shade on a few edge pixels: the text, chips and pictures all
there, so the card can be read). Beside them, from the same session and
taking turns with Tarvo's starts: an xterm launched over the same point (the
floor of any X program), and a minimal WebKitGTK program (bench_min_webkit
card: one card-sized window, one block, painted in software as Tarvo's pages
are; the floor of any page). Each figure is the median of STARTS (5) starts,
every start counted; the figures are printed, never asserted."""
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
SETTLE_S = 2.0
# The band read: 400 x 240 pixels across the middle of the centred card
# (the card is 420 wide on the 1920 x 1080 screen).
BAND = (760, 420, 400, 240)


class Watch(Screen):
    """The band, read over and over: each different picture with its time."""

    def pictures(self, start):
        before = self.region(BAND)
        seen = []  # (ms since launch, picture), each unlike the one before
        settle_at = None
        while time.monotonic() - start < TIMEOUT_S:
            now = time.monotonic()
            if settle_at is not None and now >= settle_at:
                break
            pic = self.region(BAND)
            if pic and pic != (seen[-1][1] if seen else before):
                seen.append(((now - start) * 1000, pic))
                if settle_at is None:
                    settle_at = now + SETTLE_S
            time.sleep(0.005)
        return seen


def one(env, screen, argv):
    """(first change, settled) in ms, None where it was not seen."""
    start = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        seen = screen.pictures(start)
    finally:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        time.sleep(1.0)  # the window gone from the screen
    if not seen:
        return None, None
    final = seen[-1][1]
    settled = next(t for t, pic in seen if like(pic, final))
    return seen[0][0], settled


def like(a, b):
    """Whether two pictures of the band look the same: a repaint may move a
    few edge pixels of the text by a shade or two, which no one can see."""
    off = sum(1 for i in range(0, min(len(a), len(b)), 4)
              if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 16)
    return len(a) == len(b) and off <= len(a) // 4 // 1000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tarvo = os.path.join(build, "tarvo")
    min_webkit = [os.path.join(build, "bench", "bench_min_webkit"), "card"]
    xterm = ["xterm", "-geometry", "80x30+700+300"]
    runs = {"tarvo": [], "webkit": [], "xterm": []}
    with session(compositor=True) as env:
        screen = Watch(env["DISPLAY"])
        loads = [open("/proc/loadavg").read().split()[0]]
        for _ in range(starts):
            # A first start each time: no settings, so the card shows. The
            # session itself (its buses, caches) is the one user's throughout.
            for base in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
                shutil.rmtree(os.path.join(env[base], "com.tarvo.desktop"), ignore_errors=True)
            runs["tarvo"].append(one(env, screen, [tarvo]))
            runs["webkit"].append(one(env, screen, min_webkit))
            runs["xterm"].append(one(env, screen, xterm))
        loads.append(open("/proc/loadavg").read().split()[0])

    def show(vs):
        seen = [v for v in vs if v is not None]
        missed = len(vs) - len(seen)
        if not seen:
            return f"none seen ({missed} missed)"
        return (f"median {statistics.median(seen):5.0f} ms (min {min(seen):.0f}, max {max(seen):.0f}"
                + (f", {missed} missed" if missed else "") + ")")

    print(f"welcome card, launch -> on screen ({starts} starts each, taking turns; "
          f"load {loads[0]} -> {loads[1]})")
    for name, title in (("tarvo", "Tarvo's card"), ("webkit", "floor: minimal WebKitGTK card"),
                        ("xterm", "floor: xterm")):
        first = [r[0] for r in runs[name]]
        settled = [r[1] for r in runs[name]]
        goal = f" | goal <= {GOAL_MS} ms" if name == "tarvo" else ""
        print(f"  {title}")
        print(f"    first change   {show(first)}")
        print(f"    settled        {show(settled)}{goal}")
    print("  every Tarvo start (first change, settled; ms): "
          + ", ".join(f"({a:.0f}, {b:.0f})" if a is not None else "(none)" for a, b in runs["tarvo"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
