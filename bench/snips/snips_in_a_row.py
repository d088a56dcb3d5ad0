#!/usr/bin/env python3
"""Snips in a row as a fast hand makes them, on a real Tarvo under Xvfb +
openbox + xcompmgr, each delivered into the paste target:

    python3 bench/snips/snips_in_a_row.py [BUILD_DIR] [DRAGS]

Each drag is a trigger press (button 8), 80 ms held, three moves 16 ms
apart and the release, the next drag after a gap that makes the pace: one
snip every 200 ms, 400 ms and 1 s, each pace in its own session. Figures per
pace: how many drags were cut exactly (the rectangle dragged over), cut
short (another rectangle), told (a note on screen says why nothing was cut)
and lost (none of these). Goal: every drag cut exactly or told, at every
pace. Every trial counts. The load average is printed beside the figures.
The figures are printed, never asserted."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
os.environ["TARVO_BUILD_DIR"] = BUILD  # the test module reads it
DRAGS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
from fast_snips_test import run_row, tally  # noqa: E402
from procs import program_data  # noqa: E402
from xsession import session  # noqa: E402

PACES = (0.2, 0.4, 1.0)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Row(unittest.TestCase):
    """Only for its clean-ups: run_row registers them on a test case."""

    def runTest(self):
        pass


def main():
    print(f"snips in a row: {DRAGS} drags a pace, load {loadavg()}", flush=True)
    for pace in PACES:
        case = Row()
        try:
            with session(compositor=True) as env:
                program_data(env, {"seen_welcome": True})
                rects, lines, images, records, took = run_row(case, env, DRAGS, pace)
                exact, short, told, lost = tally(rects, lines)
                case.doCleanups()
        finally:
            case.doCleanups()
        ok = "meets" if short == 0 and lost == 0 else "MISSES"
        print(f"  {pace * 1000:4.0f} ms a snip ({took:5.1f} s for {DRAGS}): {exact:3d} cut exactly, "
              f"{short} cut short, {told} told, {lost} lost; {len(images)} pasted, "
              f"{len(records)} recorded   goal: all exact or told ({ok})   load {loadavg()}",
              flush=True)


if __name__ == "__main__":
    main()
