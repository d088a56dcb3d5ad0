"""Fast hands and long batches on a real X server (Xvfb + openbox +
xcompmgr), delivered into the paste target:

- drags in a row at a practised hand's pace (about 250 ms a snip, the next
  press well before the last snip's delivery is over): every drag ends in a
  cut of exactly the rectangle dragged over, pasted into the target and
  recorded, or in a note that says why not;
- a trigger pressed while the perch delivers a long batch freezes the screen
  while the batch still runs; the batch waits for the snip, then goes on to
  its last round, and the page gets the whole count."""
import json
import os
import re
import subprocess
import time
import unittest

from apps import BIRD, PasteTarget, activate, find_perch, geometry, perch_session
from coop_fixture import write_coop
from human import Hand
from procs import Lines, stop, wait_until

BUILD = os.environ["TARVO_BUILD_DIR"]
CUT = re.compile(r"Tarvo cut: hook=\((-?\d+),(-?\d+)\)->\((-?\d+),(-?\d+)\) rect=\((\d+),(\d+),(\d+),(\d+)\)")
# What tells the user a drag came to nothing.
TOLD = re.compile(r"Tarvo note: <span class=\"bad\">(Nothing was cut|The screen could not be captured)")
IMAGE = re.compile(r"^IMAGE image/png \d+ (\d+)x(\d+)")

# The hand of the reproduction: press, 80 ms, three moves 16 ms apart, release.
HOLD = 0.08
MOVE = 0.016


def drags_in(area, n):
    """n rectangles (x, y, w, h), all different, inside area (x, y, w, h)."""
    ax, ay, aw, ah = area
    out = []
    for i in range(n):
        w, h = 80 + i % 7 * 23, 50 + i % 5 * 17
        x = ax + 20 + i % 4 * 31
        y = ay + 40 + i % 3 * 27
        assert x + w < ax + aw and y + h < ay + ah, "the target's window is too small"
        out.append((x, y, w, h))
    return out


def drag_steps(rects, pace):
    """One xdotool command for the whole run, so that its timing holds however
    Python is scheduled: each drag pressed with the trigger (button 8), held,
    moved in three steps and let go, `pace` seconds a snip."""
    gap = max(0.05, pace - HOLD - 3 * MOVE)
    steps = []
    for x, y, w, h in rects:
        steps += ["mousemove", x, y, "mousedown", 8, "sleep", HOLD]
        for k in (1, 2, 3):
            steps += ["mousemove", x + w * k // 3, y + h * k // 3, "sleep", MOVE]
        steps += ["mouseup", 8, "sleep", f"{gap:.3f}"]
    return [str(s) for s in steps]


def tally(rects, lines):
    """(exact, short, told, lost) for the drags over `rects`, read from the
    program's lines: a cut line of the drag's own rectangle is exact, in
    order; a cut of any other rectangle is short; a failure note is told."""
    cuts = [tuple(int(v) for v in m.groups()[4:]) for m in map(CUT.search, lines) if m]
    told = sum(1 for l in lines if TOLD.search(l))
    exact = 0
    at = 0
    for r in rects:
        try:
            at = cuts.index(r, at) + 1
            exact += 1
        except ValueError:
            pass
    short = len(cuts) - exact
    lost = max(0, len(rects) - exact - short - told)
    return exact, short, told, lost


def run_row(test, env, n, pace, quiet=3.0, timeout=120):
    """A paste target that takes every image, Tarvo, and n drags at `pace`
    seconds a snip over the target. Answers (rects, Tarvo's lines, the
    target's image sizes, the Coop's records, seconds the drags took)."""
    target = PasteTarget(env)
    test.addCleanup(target.close)
    data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"seen_welcome": True, "destinations": {"paste_target": "always"}}, f)
    host = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    test.addCleanup(stop, host)
    out = Lines(host)
    out.wait_for(r"Tarvo web: overlay init complete", 60)
    activate(env, target.window)
    rects = drags_in(geometry(env, target.window), n)
    started = time.time()
    subprocess.run(["xdotool", *drag_steps(rects, pace)], env=env, check=True,
                   timeout=n * pace + 60)
    took = time.time() - started
    # The snips behind a busy main thread come out one after another; the
    # run is over once each drag has its cut or note and the last delivery
    # has been recorded, or nothing has come for a while.
    last, deadline = len(out.seen), time.time() + timeout
    quiet_since = time.time()
    while time.time() < deadline:
        time.sleep(0.2)
        out._pull()
        cuts = sum(1 for l in out.seen if CUT.search(l))
        told = sum(1 for l in out.seen if TOLD.search(l))
        delivered = sum(1 for l in out.seen if "Coop: snip enqueued" in l)
        if cuts + told >= n and delivered >= cuts:
            break
        if len(out.seen) != last:
            last, quiet_since = len(out.seen), time.time()
        elif time.time() - quiet_since > quiet + 10:
            break
    target.lines._pull()
    images = [tuple(int(v) for v in m.groups()) for m in map(IMAGE.search, target.lines.seen) if m]
    try:
        with open(os.path.join(data, "Coop", "index.json")) as f:
            index = json.load(f)
        records = index["waiting"] + index["archived"]
    except FileNotFoundError:
        records = []
    return rects, list(out.seen), images, records, took


class FastSnips(unittest.TestCase):
    def test_drags_at_a_practised_pace_each_cut_their_own_rectangle(self):
        env = perch_session(self)
        n = 30
        rects, lines, images, records, took = run_row(self, env, n, 0.25)
        exact, short, told, lost = tally(rects, lines)
        print(f"fast snips: {n} drags in {took:.1f} s: {exact} cut exactly, {short} cut short, "
              f"{told} told, {lost} lost", flush=True)
        self.assertEqual((short, lost), (0, 0), "\n".join(l for l in lines if CUT.search(l)))
        # Each exact cut was pasted with its own size and recorded with it.
        cut_sizes = [(w, h) for (_, _, w, h) in rects][:exact] if told == 0 else None
        if cut_sizes is not None:
            self.assertEqual(images, cut_sizes)
        self.assertEqual(len(records), exact)
        for r in records:
            self.assertEqual(r["outcome"], "delivered", r["id"])


class TriggerDuringABatch(unittest.TestCase):
    def test_a_trigger_during_a_long_deliver_freezes_while_the_batch_runs(self):
        env = perch_session(self)
        target = PasteTarget(env)
        self.addCleanup(target.close)
        rounds = 60
        write_coop(env, rounds, (40, 160, 90), {"destinations": {"paste_target": "always"}})
        host = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stop, host)
        out = Lines(host)
        out.wait_for(r"Tarvo web: overlay init complete", 60)
        find_perch(env)
        activate(env, target.window)
        hand = Hand(env)
        start_batch(env, hand)
        out.wait_for(r"Tarvo coop_deliver_many: round 10 delivered", 30)
        # A drag over the target while the batch runs.
        x, y, w, h = geometry(env, target.window)
        a, b = (x + 40, y + 60), (x + 240, y + 180)
        hand.move(*a)
        hand.press(8)
        snip = out.wait_for(r"snip timing: ", 10)
        hand.move(*b, duration=0.3)
        hand.release(8)
        done = out.wait_for(r"Tarvo coop_deliver_many: (\d+) of (\d+) delivered", 60)
        self.assertEqual(done.group(1), str(rounds))
        lines = out.seen
        froze = next(i for i, l in enumerate(lines) if snip.group(0) in l and "snip timing" in l)
        last_round = max(i for i, l in enumerate(lines) if "coop_deliver_many: round" in l)
        # The freeze came while rounds were still to land, and the batch went
        # on after the snip.
        self.assertLess(froze, last_round)
        self.assertTrue(any("paused for a snip" in l for l in lines))
        cut = next(m for m in map(CUT.search, lines) if m)
        self.assertEqual(tuple(int(v) for v in cut.groups()[4:]), (a[0], a[1], 200, 120))
        # Every round and the snip itself reached the target.
        wait_until("every paste in the target",
                   lambda: (target.lines._pull() or True) and
                   sum(1 for l in target.lines.seen if IMAGE.search(l)) == rounds + 1, 30)


def start_batch(env, hand):
    """Deliver ▸ of every waiting round from the perch's drawer."""
    hand.click(*BIRD)
    drawer = wait_until("the open drawer", lambda: drawer_geometry(env), 10)
    w, h, x, y = drawer
    time.sleep(0.6)  # the drawer's rounds are drawn
    hand.click(x + w - 42, y + 19)  # Deliver, at the right of the header


def drawer_geometry(env):
    from apps import popups
    return next((g for g in popups(env).values() if g[0] == 272), None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
