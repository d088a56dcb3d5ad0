#!/usr/bin/env python3
"""A trigger pressed during a long Deliver, as a user sees it: a real Tarvo
under Xvfb + openbox + xcompmgr with 150 snips waiting, delivered from the
perch's drawer into the paste target. The freeze probe presses the trigger
over its flickering window a few times before the batch, then again and again
during it (each snip abandoned with Esc):

    python3 bench/batch/trigger_during_batch.py [BUILD_DIR] [ROUNDS]

Figures:
  press -> dimmed frame  the freeze probe's figure (the trigger press until the
                         screen shows the colour the window had at the press,
                         dimmed), for the presses before the batch began and for
                         those during it, in the same run; goal: during the
                         batch within 100 ms of the same press without one
  batch                  rounds delivered, the time the batch took, how many
                         pastes reached the target, the longest gap between two
                         rounds landing (the perch's count steps down with each)
Every trial counts; a press that showed no frozen frame is counted as missed.
The load average is printed beside the figures. Printed, never asserted."""
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
os.environ["TARVO_BUILD_DIR"] = BUILD
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 150
from apps import PasteTarget, activate, find_perch  # noqa: E402
from coop_fixture import write_coop  # noqa: E402
from fast_snips_test import start_batch  # noqa: E402
from human import Hand  # noqa: E402
from procs import stop  # noqa: E402
from xsession import session  # noqa: E402

GOAL_EXTRA_MS = 100
BEFORE = 5  # probe presses before the batch starts


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Stamped:
    """A child's lines with the time each arrived."""

    def __init__(self, stream):
        self.seen = []
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            with self.cond:
                self.seen.append((time.time(), line.rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, pattern, timeout=30, count=1):
        rx = re.compile(pattern)
        deadline = time.time() + timeout
        with self.cond:
            while True:
                hits = [(t, l) for t, l in self.seen if rx.search(l)]
                if len(hits) >= count:
                    return hits[count - 1]
                left = deadline - time.time()
                if left <= 0:
                    raise RuntimeError(f"no line matching {pattern!r}")
                self.cond.wait(left)

    def matching(self, pattern):
        rx = re.compile(pattern)
        with self.cond:
            return [(t, l) for t, l in self.seen if rx.search(l)]


def value(s):
    return None if s == "none" else float(s)


def summary(values):
    got = [v for v in values if v is not None]
    missed = len(values) - len(got)
    if not got:
        return f"no frame in {len(values)} presses", None
    med = statistics.median(got)
    return (f"median {med:.0f} ms, worst {max(got):.0f} ms over {len(values)} presses"
            f"{f', {missed} missed' if missed else ''}"), med


def main():
    probe_bin = os.path.join(BUILD, "bench", "bench_freeze_probe")
    print(f"trigger during a batch of {ROUNDS}: load {loadavg()}", flush=True)
    with session(compositor=True) as env:
        write_coop(env, ROUNDS, (40, 160, 90), {"destinations": {"paste_target": "always"}})
        target = PasteTarget(env)
        tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        probe = None
        try:
            out = Stamped(tarvo.stdout)
            out.wait_for(r"Tarvo web: overlay init complete", 120)
            find_perch(env)
            # Away from the probe's window, whose pixels it reads.
            subprocess.run(["xdotool", "windowmove", str(target.window), "1000", "150"], env=env,
                           check=True)
            time.sleep(2)  # start-up's own work is over
            # The presses with no batch, then the batch, then the presses
            # during it: a click on the perch must not meet a probe's snip.
            base = subprocess.run([probe_bin, "tarvo", str(BEFORE)], env=env, check=True,
                                  capture_output=True, text=True, timeout=180).stdout
            before = [value(v) for v in re.findall(r"^TRIAL dimmed=(\S+)", base, re.M)]
            # The batch goes to the target: it has the focus when Deliver is
            # clicked in the perch, which never takes it.
            activate(env, target.window)
            hand = Hand(env)
            start_batch(env, hand)
            first = out.wait_for(r"coop_deliver_many: round 1 delivered", 60)[0]
            probe = subprocess.Popen([probe_bin, "tarvo", "12"], env=env,
                                     stdout=subprocess.PIPE, text=True)
            trials = Stamped(probe.stdout)
            # The probe's window took the focus as it was mapped; the target
            # gets it back (a round pasted meanwhile goes to the probe's).
            time.sleep(0.3)
            activate(env, target.window)
            probe.wait(180)
            done_t, done = out.wait_for(r"coop_deliver_many: (\d+) of (\d+) delivered", 300)
            rounds = out.matching(r"coop_deliver_many: round \d+ delivered")
            gaps = [b[0] - a[0] for a, b in zip(rounds, rounds[1:])]
            dimmed = [(t, re.search(r"dimmed=(\S+)", l).group(1)) for t, l in trials.seen
                      if l.startswith("TRIAL")]
            during = [value(v) for t, v in dimmed if first <= t <= done_t]
            time.sleep(2)
            target.lines._pull()
            pasted = sum(1 for l in target.lines.seen if l.startswith("IMAGE "))
        finally:
            if probe is not None and probe.poll() is None:
                stop(probe)
            stop(tarvo)
            target.close()
    text_before, med_before = summary(before)
    text_during, med_during = summary(during)
    print(f"  press -> dimmed frame, no batch:     {text_before}", flush=True)
    verdict = ""
    if med_before is not None and med_during is not None:
        verdict = ("meets" if med_during <= med_before + GOAL_EXTRA_MS else "MISSES")
    print(f"  press -> dimmed frame, during batch: {text_during}   goal: within "
          f"{GOAL_EXTRA_MS} ms of the press with no batch ({verdict or 'not measured'})",
          flush=True)
    n = re.search(r"(\d+) of (\d+) delivered", done)
    print(f"  batch: {n.group(1)} of {n.group(2)} rounds delivered in {done_t - first:.1f} s "
          f"from the first round, {pasted} pastes reached the target (the probe's snips are "
          f"abandoned: none of them pastes); longest gap between two rounds landing "
          f"{max(gaps) * 1000 if gaps else 0:.0f} ms (pauses for the snips included)   "
          f"load {loadavg()}", flush=True)


if __name__ == "__main__":
    main()
