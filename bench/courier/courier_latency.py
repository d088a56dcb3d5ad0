#!/usr/bin/env python3
"""The courier as a user sees it: a real Tarvo under Xvfb + openbox +
xcompmgr, a drag delivered into the paste target, the screen read many times
a second along the flight's path.

    python3 bench/courier/courier_latency.py [BUILD_DIR] [DRAGS]

Figures per drag, then medians:
  first   release (the button let go) -> the start of the first shot that
          shows the bird (only shots begun after the program's "fly_courier"
          line count: the snip's pill has left the screen by then)
  hook    that line's arrival -> that shot
  frames  how many shots showed the bird, of how many taken in the flight
  trail   the most bird-cap samples seen in one shot (one bird reads about
          8-18; birds left behind along the path read more)
  after   pixels of the path that still differ from the desktop 0.3 s after
          the park (anything the flight left on screen)
Load is whatever the machine carries: say it (uptime) beside the figures.
The figures are printed, never asserted."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
os.environ.setdefault("TARVO_BUILD_DIR", BUILD)  # the test module reads it
from courier_test import PRESS, RELEASE, Screen, cap_blue, note_ink  # noqa: E402
from courier_test import Lines as StampedLines  # noqa: E402
from procs import program_data, stop  # noqa: E402
from xsession import session  # noqa: E402

SHOTS = os.environ.get("COURIER_SHOTS")  # keep each drag's busiest shot and the one after
PATH = (1380, 180, 1920, 800)  # the flight from the release point up to the target's field


class Lines(StampedLines):
    """Time-stamped lines, looked for from a given line on."""

    def find(self, pattern, after=0):
        self.pump()
        rx = re.compile(pattern)
        return next(((t, l) for t, l in self.seen[after:] if rx.search(l)), None)

    def wait_for(self, pattern, timeout=20, after=0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            hit = self.find(pattern, after)
            if hit:
                return hit
            time.sleep(0.01)
        raise RuntimeError(f"no line matching {pattern!r}")


def drag(env, out, screen, before):
    subprocess.run(["xdotool", "mousemove", *map(str, PRESS)], env=env, check=True)
    out.pump()
    n = len(out.seen)
    subprocess.run(["xdotool", "mousedown", "8"], env=env, check=True)
    out.wait_for(r"snip timing: ", after=n)
    subprocess.run(["xdotool", "mousemove", *map(str, RELEASE)], env=env, check=True)
    pill = (1600, RELEASE[1] - 50, 1912, RELEASE[1] - 34)
    deadline = time.time() + 10
    while screen.grab(1600, RELEASE[1] - 50, 312, 16).count(pill, note_ink, 2) < 100:
        if time.time() > deadline:
            raise RuntimeError("the drag never showed on screen")
        time.sleep(0.02)
    out.pump()
    n = len(out.seen)
    t_up = time.time()
    subprocess.run(["xdotool", "mouseup", "8"], env=env, check=True)
    shots = []
    w, h = PATH[2] - PATH[0], PATH[3] - PATH[1]
    while time.time() < t_up + 5 and not out.find(r"park_overlay\(park-after-flight\)", after=n):
        t0 = time.time()
        s = screen.grab(PATH[0], PATH[1], w, h)
        # Only shots begun after the hand-off: the snip's own pill (light
        # blue text) is gone by then.
        c = s.count(PATH, cap_blue, 2) if out.find(r"Tarvo fly_courier", after=n) else -1
        if SHOTS and c > max((n for _, n in shots), default=-1):
            top = s
        shots.append((t0, c))
    t_fly = out.find(r"Tarvo fly_courier", after=n)
    t_fly = t_fly[0] if t_fly else None
    seen = [(t, c) for t, c in shots if c >= 3]
    time.sleep(0.3)
    after = screen.grab(PATH[0], PATH[1], w, h)
    left = after.differs(before, PATH)
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        drag.n = getattr(drag, "n", 0) + 1
        if shots:
            top.save(os.path.join(SHOTS, f"drag{drag.n}-most.png"))
        after.save(os.path.join(SHOTS, f"drag{drag.n}-after.png"))
    first = seen[0][0] if seen else None
    return {
        "first": (first - t_up) * 1000 if first else None,
        "hook": (first - t_fly) * 1000 if first and t_fly else None,
        "frames": (len(seen), len(shots)),
        "trail": max((c for _, c in shots), default=0),
        "after": left,
    }


def main():
    build = BUILD
    drags = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    e2e = os.path.join(build, "tests", "e2e")
    with session(compositor=True) as env:
        target = subprocess.Popen([os.path.join(e2e, "paste_target")], env=env,
                                  stdout=subprocess.PIPE, text=True)
        while "READY" not in target.stdout.readline():
            pass
        home = tempfile.mkdtemp(dir=env["HOME"])
        # The coaching question, asked after the fifth clean delivery, sits on
        # the perch in the flight's path: asked already, it never shows, and
        # no card is counted as birds left behind.
        program_data(dict(env, XDG_DATA_HOME=home),
                     {"seen_welcome": True, "coach_asked": True,
                      "destinations": {"paste_target": "always"}})
        tarvo = subprocess.Popen([os.path.join(build, "tarvo")], env=dict(env, XDG_DATA_HOME=home),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            out = Lines(tarvo.stdout)
            out.wait_for(r"Tarvo web: overlay init complete", 30)
            subprocess.run(["xdotool", "search", "--sync", "--name", "^Paste target$",
                            "windowactivate", "--sync"], env=env, check=True, timeout=10)
            time.sleep(1.0)
            screen = Screen(env["DISPLAY"])
            before = screen.grab(PATH[0], PATH[1], PATH[2] - PATH[0], PATH[3] - PATH[1])
            rows = []
            for i in range(drags):
                r = drag(env, out, screen, before)
                rows.append(r)
                print(f"drag {i + 1}: first={fmt(r['first'])} hook={fmt(r['hook'])} "
                      f"frames={r['frames'][0]}/{r['frames'][1]} trail={r['trail']} "
                      f"after={r['after']}", flush=True)
                time.sleep(0.5)
            for key in ("first", "hook"):
                vals = [r[key] for r in rows if r[key] is not None]
                missed = sum(1 for r in rows if r[key] is None)
                med = statistics.median(vals) if vals else None
                print(f"{key}: median {fmt(med)} max {fmt(max(vals) if vals else None)} "
                      f"missed {missed}/{len(rows)}")
            print("load:", open("/proc/loadavg").read().split()[:3])
        finally:
            stop(tarvo)
            target.terminate()
            target.wait(10)


def fmt(v):
    return "none" if v is None else f"{v:.0f}ms"


if __name__ == "__main__":
    main()
