#!/usr/bin/env python3
"""What the pen and Tarvo Mode cost, beside the goals: the real program under
Xvfb + openbox + xcompmgr, driven as a hand drives it (tests/e2e/human.py),
with an xterm as the application the cuts come from.

    dbus-run-session -- python3 bench/pen/pen_cpu.py [BUILD_DIR] [--window S] [--4k]

Each figure is the CPU time of the program and all its processes (the web
process included) over a window of S seconds (4), as a share of one core:
Tarvo Mode with the pointer still (from 10 s after its start, once its
summon pill and the perch's dimming are over) and moving, a held countdown, the editor
open and idle, and drawing a stroke; beside them, as a floor, the program
idle before the session starts. The X server's and the compositor's shares
are shown beside each figure (not counted in it). With --4k the screen is 3840x2160 and
the goals are 1.5 times as wide. The countdown's window starts 0.3 s after the
card's dimming shows on screen (read from the server), and the time from the
hold to that is printed beside it: the card's first paint is a one-off, not
the cost of holding. It prints each figure beside its goal with
the load average, and always ends with status 0: the figures are reported,
never asserted."""
import argparse
import math
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "idle"))
from human import Hand  # noqa: E402
from idle_bench import command, cpu_ticks, descendants, prepared_home, TICKS  # noqa: E402
from procs import Lines, stop  # noqa: E402
from xscreen import Screen  # noqa: E402
from xsession import session  # noqa: E402

GOALS = {  # % of one core at 1920x1080
    "Tarvo Mode, pointer still": 2.0,
    "Tarvo Mode, pointer moving": 10.0,
    "held countdown": 10.0,
    "editor open, idle": 3.0,
    "drawing a stroke": 30.0,
}


def session_servers():
    """The X server and the compositor this bench started: not the
    program's, but driven by what it draws, so shown beside its figure."""
    return [p for p in descendants(os.getpid())
            if command(p) in ("Xvfb", "xcompmgr")]


def cpu_over(root, seconds, during=None):
    """The share of one core the process tree used over `seconds`, while
    `during` (a function of the deadline) runs on a thread of its own, and
    the share of each process by name (the X server and the compositor
    included)."""
    watched = lambda: descendants(root) + session_servers()  # noqa: E731
    before = {p: cpu_ticks(p) for p in watched()}
    t0 = time.monotonic()
    worker = None
    if during:
        worker = threading.Thread(target=during, args=(t0 + seconds,))
        worker.start()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    ours = set(descendants(root))
    total, parts = 0.0, {}
    for p in watched():
        share = 100.0 * (cpu_ticks(p) - before.get(p, 0)) / TICKS / elapsed
        name = command(p)
        parts[name] = parts.get(name, 0.0) + share
        if p in ours:
            total += share
    if worker:
        worker.join()
    return total, parts


def circles(hand, cx, cy, r):
    def run(deadline):
        a = 0.0
        while time.monotonic() < deadline - 0.3:
            a += 0.6
            hand.move(int(cx + r * math.cos(a)), int(cy + r * math.sin(a)), duration=0.15)
    return run


def card_shown(env, since, at=(700, 400), timeout=10):
    """Once the count card's dimming shows on the xterm's white page, in two
    looks a tenth of a second apart."""
    screen = Screen(env["DISPLAY"])
    try:
        dimmed = 0
        while time.monotonic() - since < timeout:
            dimmed = dimmed + 1 if max(screen.pixel(*at) or (255,)) < 240 else 0
            if dimmed == 2:
                return
            time.sleep(0.1 if dimmed else 0.02)
        raise AssertionError("the count card never showed")
    finally:
        screen.close()


def measure(build, width, height, window):
    figures = {}
    settled = [None]
    shown = [None]
    with session(width=width, height=height, compositor=True) as env:
        prepared_home(env)
        hand = Hand(env)
        xterm = subprocess.Popen(["xterm", "-T", "Bench target", "-geometry", "200x60+0+0"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tarvo = subprocess.Popen([os.path.join(build, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        try:
            out = Lines(tarvo.stdout)
            subprocess.run(["xdotool", "search", "--sync", "--name", "^Bench target$",
                            "windowactivate", "--sync"], env=env, check=True, timeout=30,
                           stdout=subprocess.DEVNULL)
            out.wait_for(r"Tarvo web: overlay init complete", 60)
            hand.move(600, 500)
            time.sleep(2)  # start-up's own work is over
            floor = cpu_over(tarvo.pid, window)
            hand.key("ctrl+space")
            out.wait_for(r"Tarvo follow_start\(summon\)")
            # The summon pill has gone, and the perch has dimmed into its
            # quiet (9 s after the session woke it): one-offs, not the cost
            # of a still pointer.
            time.sleep(10)
            figures["Tarvo Mode, pointer still"] = cpu_over(tarvo.pid, window)
            figures["Tarvo Mode, pointer moving"] = cpu_over(tarvo.pid, window,
                                                             circles(hand, 600, 450, 150))
            time.sleep(1)

            # A cut held through its countdown (3 s or more); the window
            # starts once the card shows: the xterm's white page dimmed.
            hand.drag((300, 300), (500, 450), modifiers="ctrl", duration=0.5)
            out.wait_for(r"Tarvo pen holds the cut: ")
            held = time.monotonic()
            card_shown(env, held)
            shown[0] = time.monotonic() - held
            time.sleep(0.3)
            figures["held countdown"] = cpu_over(tarvo.pid, min(window, 2.4))
            out.wait_for(r"Tarvo follow_start\(return\)", 20)
            time.sleep(1)

            # The editor: a loaded machine may show the card too late to
            # catch; the figures left are then reported as n/a.
            try:
                hand.drag((300, 300), (500, 450), modifiers="ctrl", duration=0.5)
                out.wait_for(r"Tarvo pen holds the cut: ")
                time.sleep(0.4)
                cx, cy = width // 2, height // 2 + 7
                hand.click(cx, cy, hold=0.15)
                out.wait_for(r"Tarvo web: penEditBegin: done")
                opened = time.monotonic()
                time.sleep(1.5)  # the bloom is over
                hand.move(cx + 300, cy + 300)
                # The opening's renewals take a while at 4K: idle is from
                # the first half second the program is near its floor.
                while (time.monotonic() - opened < 10
                       and cpu_over(tarvo.pid, 0.5)[0] > 3 * GOALS["editor open, idle"]):
                    pass
                settled[0] = time.monotonic() - opened
                figures["editor open, idle"] = cpu_over(tarvo.pid, window)

                def stroke(deadline):
                    hand.move(cx - 80, cy - 50, duration=0.2)
                    hand.press()
                    while time.monotonic() < deadline - 0.4:
                        hand.move(cx + 80, cy + 40, duration=0.5)
                        hand.move(cx - 80, cy - 40, duration=0.5)
                    hand.release()
                figures["drawing a stroke"] = cpu_over(tarvo.pid, window, stroke)
                hand.key("Escape")
            except AssertionError as e:
                print(f"the editor could not be opened: {str(e).splitlines()[0]}")
        finally:
            stop(tarvo)
            stop(xterm)
    return figures, floor, settled[0], shown[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--window", type=float, default=4.0)
    ap.add_argument("--4k", dest="uhd", action="store_true")
    a = ap.parse_args()
    width, height, widen = (3840, 2160, 1.5) if a.uhd else (1920, 1080, 1.0)
    figures, floor, settled, shown = measure(os.path.abspath(a.build), width, height, a.window)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"pen and Tarvo Mode at {width}x{height}, all processes, "
          f"{a.window:g} s windows, load {load}")
    print(f"  {'floor: the program idle, no session':<36} {floor[0]:5.1f} % of one core")
    if shown is not None:
        print(f"  the count card showed {1000 * shown:.0f} ms after the cut was held")
    if settled is not None:
        print(f"  the editor's opening settled {settled:.1f} s after it was done")
    for name, goal in GOALS.items():
        g = goal * widen
        if name not in figures:
            print(f"  {name:<28}      n/a            goal <= {g:5.1f} %")
            continue
        v, parts = figures[name]
        shares = ", ".join(f"{k} {x:.1f}" for k, x in sorted(parts.items(), key=lambda i: -i[1])
                           if x >= 0.05)
        print(f"  {name:<28} {v:7.1f} % of one core   goal <= {g:5.1f} %   "
              f"{'ok' if v <= g else 'OVER'}   ({shares})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
