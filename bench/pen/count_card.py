#!/usr/bin/env python3
"""How soon the pen's count card shows after the release of a Tarvo Mode cut,
at 1920x1080 and at 3840x2160, beside the goal (0.3 s), and whether the count
the user sees is the count that runs.

    python3 bench/pen/count_card.py [BUILD_DIR] [--trials N] [--only 1080|4k]

The real program under Xvfb + openbox + xcompmgr, a white xterm over the
screen and a green picture of another program above it. Each trial is a
Ctrl+drag in Tarvo Mode across the green picture, made as a hand makes it;
the clock starts as the release is sent. The card counts as shown once the
screen (read straight from the server) holds both its dimming (over the
xterm) and the cut's picture (the green, in the card's middle). Then the time
from the card to the snip leaving (the program's line for the courier's
flight) beside the count the card showed (3 s at the tip level "hints").

Every trial is counted; figures are printed beside the goal and the machine's
load, never asserted (status 0). COUNT_CARD_SHOT=PATH keeps a screenshot of a
trial whose card never came, with the program's last lines on stderr."""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from human import Hand  # noqa: E402
from procs import Lines, program_data, stop  # noqa: E402
from xscreen import Screen  # noqa: E402
from xsession import session  # noqa: E402

GOAL_S = 0.3
COUNT_S = 3.0  # the count at the tip level "hints"
GREEN = (32, 192, 64)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def near(p, want, tol=40):
    return p is not None and all(abs(a - b) <= tol for a, b in zip(p, want))


def trial(env, hand, out, screen, width, height, n, timeout=8):
    """One cut: (release -> card shown, card shown -> the snip goes), None
    for what never came."""
    a, b = (80, 80), (520, 380)
    hand.move(*a)
    hand.drag(a, b, modifiers="ctrl", duration=0.4, release=False)
    out.wait_for(r"snip timing: capture=\d+ms", 20, nth=n)
    dim_at, middle = (width - 60, height // 2), (width // 2, height // 2)
    released = time.monotonic()
    hand.finish_drag(1, "ctrl")
    shown = None
    while time.monotonic() - released < timeout:
        if (max(screen.pixel(*dim_at) or (255,)) < 200
                and near(screen.pixel(*middle), GREEN)):
            shown = time.monotonic()
            break
        time.sleep(0.005)
    if shown is None and os.environ.get("COUNT_CARD_SHOT"):
        subprocess.run(["import", "-window", "root", os.environ["COUNT_CARD_SHOT"]], env=env)
        print("dim", screen.pixel(*dim_at), "middle", screen.pixel(*middle), file=sys.stderr)
        print("\n".join(out.seen[-30:]), file=sys.stderr)
    went = None
    try:
        out.wait_for(r"Tarvo follow_start\(return\)", 20, nth=n)
        went = time.monotonic()
    except AssertionError:
        pass
    time.sleep(1.0)  # the courier's flight is over
    card = None if shown is None else shown - released
    count = None if shown is None or went is None else went - shown
    return card, count


def measure(build, width, height, trials):
    with session(width=width, height=height, compositor=True) as env:
        program_data(env, {"seen_welcome": True, "tip_level": "hints"})
        hand = Hand(env)
        xterm = subprocess.Popen(["xterm", "-bg", "white", "-geometry", f"{width // 7}x{height // 14}+0+0"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        green = subprocess.Popen(["display", "-title", "green", "-geometry", "+40+40",
                                  "-size", "600x440", "xc:#20c040"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tarvo = subprocess.Popen([os.path.join(build, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        screen = Screen(env["DISPLAY"])
        results = []
        try:
            out = Lines(tarvo.stdout)
            out.wait_for(r"Tarvo web: overlay init complete", 60)
            subprocess.run(["xdotool", "search", "--sync", "--name", "^green$"], env=env,
                           check=True, timeout=30, stdout=subprocess.DEVNULL)
            # The hub that start-up opens goes: the desktop is the user's.
            subprocess.run(["xdotool", "search", "--name", "^Tarvo$", "windowminimize"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(2)
            hand.key("ctrl+space")
            out.wait_for(r"Tarvo follow_start\(summon\)", 40)
            time.sleep(1)
            for i in range(trials):
                results.append(trial(env, hand, out, screen, width, height, i + 1))
        finally:
            screen.close()
            stop(tarvo)
            stop(xterm)
            stop(green)
    return results


def summary(values):
    got = [v for v in values if v is not None]
    missed = len(values) - len(got)
    if not got:
        return f"none of {len(values)} came"
    med = statistics.median(got)
    text = f"median {med:.3f} s, worst {max(got):.3f} s over {len(got)}"
    return text + (f", {missed} never came" if missed else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--trials", type=int, default=5)
    ap.add_argument("--only", choices=["1080", "4k"])
    a = ap.parse_args()
    sizes = [(1920, 1080), (3840, 2160)]
    if a.only:
        sizes = sizes[:1] if a.only == "1080" else sizes[1:]
    before = load()
    rows = []
    for w, h in sizes:
        rows.append(((w, h), measure(os.path.abspath(a.build), w, h, a.trials)))
    print(f"the pen's count card after the release of a Tarvo Mode cut, {a.trials} trials a size, "
          f"load {before} before, {load()} after")
    for (w, h), res in rows:
        cards = [c for c, _ in res]
        got = [c for c in cards if c is not None]
        ok = got and len(got) == len(cards) and statistics.median(got) <= GOAL_S
        print(f"  {w}x{h}  release -> card with its picture: {summary(cards)}   "
              f"goal <= {GOAL_S:.1f} s   {'ok' if ok else 'OVER'}")
        counts = [n for _, n in res]
        print(f"  {w}x{h}  card -> the snip goes: {summary(counts)}   "
              f"the card counts {COUNT_S:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
