#!/usr/bin/env python3
"""The first trigger press accepted after launch, on a real Tarvo under Xvfb
+ openbox + xcompmgr:

    python3 bench/startup/first_press.py [BUILD_DIR] [TRIALS]

From the launch on, the trigger (button 8) is pressed every 120 ms (held
80 ms), as an impatient hand would, until well after start-up. Each press
the program takes begins a snip (a click: nothing is cut); the presses made
before its mouse hook listened reach nobody. The figure is the time from the
launch to the first press taken, beside the same figure for the floor: the
triggers probe, a program of the same backend with the mouse hook and the
hotkeys and no window at all, launched the same way in the same session.
Goal: within 100 ms of the floor. Every trial counts. The load average is
printed beside the figures. Printed, never asserted."""
import ctypes
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
TRIALS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
from procs import program_data, stop  # noqa: E402
from xsession import session  # noqa: E402

GOAL_EXTRA_MS = 100
PERIOD, HOLD, PRESSING = 0.12, 0.08, 4.0


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Presser:
    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.d = ctypes.c_void_p(self.x11.XOpenDisplay(display.encode()))
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    def press_release(self):
        self.xtst.XTestFakeButtonEvent(self.d, 8, 1, 0)
        self.x11.XSync(self.d, 0)
        t = time.time()
        time.sleep(HOLD)
        self.xtst.XTestFakeButtonEvent(self.d, 8, 0, 0)
        self.x11.XSync(self.d, 0)
        return t

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x11.XSync(self.d, 0)


def first_taken(env, presser, args, accepted, say=""):
    """Launches args, presses from then on; answers ms from the launch to the
    first press the program took (None: it took none)."""
    lines = []
    launched = time.time()
    p = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: [lines.append(l) for l in p.stdout], daemon=True).start()
    if say:
        p.stdin.write(say)
        p.stdin.flush()
    presses = []
    try:
        while time.time() - launched < PRESSING:
            presses.append(presser.press_release())
            time.sleep(max(0.0, PERIOD - HOLD))
        time.sleep(1.5)  # the last presses' lines
        taken = sum(1 for l in list(lines) if accepted in l)
    finally:
        stop(p)
    if taken == 0 or taken > len(presses):
        return None
    # Once the hook listens it takes every press; the ones before reached nobody.
    return (presses[len(presses) - taken] - launched) * 1000


def main():
    tarvo = os.path.join(BUILD, "tarvo")
    probe = os.path.join(BUILD, "tests", "e2e", "triggers_probe")
    print(f"first press after launch: {TRIALS} trials each, load {loadavg()}", flush=True)
    ours, floor = [], []
    with session(compositor=True) as env:
        program_data(env, {"seen_welcome": True})
        presser = Presser(env["DISPLAY"])
        presser.move(700, 500)
        for _ in range(TRIALS):
            floor.append(first_taken(env, presser, [probe], "EVENT begin_snip", "core\n"))
            ours.append(first_taken(env, presser, [tarvo], "Tarvo snip triggered"))
            time.sleep(1)

    def text(vs):
        got = [v for v in vs if v is not None]
        if not got:
            return "no press taken", None
        missed = len(vs) - len(got)
        med = statistics.median(got)
        return (f"median {med:.0f} ms, worst {max(got):.0f} ms"
                f"{f', {missed} trials took none' if missed else ''}"), med

    t_floor, m_floor = text(floor)
    t_ours, m_ours = text(ours)
    print(f"  floor (the triggers probe, no window): {t_floor}", flush=True)
    verdict = "not measured"
    if m_floor is not None and m_ours is not None:
        verdict = "meets" if m_ours <= m_floor + GOAL_EXTRA_MS else "MISSES"
    print(f"  Tarvo: {t_ours}   goal: within {GOAL_EXTRA_MS} ms of the floor ({verdict})   "
          f"load {loadavg()}", flush=True)


if __name__ == "__main__":
    main()
