"""Snips in a row through the real road: a trigger drag over a paste target
that always takes them, each one delivered into it and kept in the Coop.

None may be lost: the target receives every image, the Coop holds a record
for every snip with its files, and index.json reads. The resident memory of
the main process, and separately of its web processes, may grow by less
than 10 % from snip 50 to the last one.

TARVO_SOAK_SNIPS sets the number of snips (200 by default; the long run
takes 1000). The figures are printed as "soak: ..." lines.
"""
import json
import os
import re
import subprocess
import threading
import time
import unittest

from apps import activate_title
from human import Hand
from procs import stop
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
E2E = os.path.join(BUILD, "tests", "e2e")
SNIPS = int(os.environ.get("TARVO_SOAK_SNIPS", "200"))
BASELINE = 50  # memory is compared from here on: the first snips warm caches
GROWTH_LIMIT = 0.10
# One reading is the mean over this many snips: a single one catches a
# snip's passing buffers as often as not.
WINDOW = 5


class Counter:
    """A child's output read on a thread; waits count matching lines."""

    def __init__(self, proc):
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, args=(proc.stdout,), daemon=True).start()

    def _pump(self, out):
        for line in out:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def count(self, rx):
        with self.cond:
            return sum(1 for l in self.lines if rx.search(l))

    def wait_count(self, rx, n, timeout):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                seen = sum(1 for l in self.lines if rx.search(l))
                if seen >= n:
                    return seen
                left = deadline - time.time()
                if left <= 0:
                    tail = "\n".join(self.lines[-20:])
                    raise AssertionError(f"{seen} of {n} lines matching {rx.pattern!r}:\n{tail}")
                self.cond.wait(left)


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    """Every process below pid, by the parent links in /proc."""
    parent = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and brackets: the fields start after the last ")".
        parent[int(d)] = int(stat[stat.rindex(")") + 2:].split()[1])
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        out += kids
        todo += kids
    return out


def web_processes(pid):
    found = []
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKit"):
            found.append(p)
    return found


def memory(pid):
    """(main process RSS, RSS of its web processes together), in kB."""
    return rss_kb(pid), sum(rss_kb(p) for p in web_processes(pid))


class Soak(unittest.TestCase):
    def setUp(self):
        self._x = session(compositor=True)
        self.env = self._x.__enter__()
        self.addCleanup(self._x.__exit__, None, None, None)

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, text=True, **kw)
        self.addCleanup(stop, p)
        return p

    def test_snips_in_a_row_are_all_delivered_and_kept(self):
        target = Counter(self.spawn([os.path.join(E2E, "paste_target")]))
        target.wait_count(re.compile(r"^READY"), 1, 20)
        data = os.path.join(self.env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True, "destinations": {"paste_target": "always"}}, f)
        tarvo_proc = self.spawn([os.path.join(BUILD, "tarvo")], stderr=subprocess.STDOUT)
        tarvo = Counter(tarvo_proc)
        tarvo.wait_count(re.compile(r"Tarvo web: overlay init complete"), 1, 30)
        activate_title(self.env, "Paste target")
        hand = Hand(self.env)

        ready = re.compile(r"snip timing: ")
        enqueued = re.compile(r"Coop: snip enqueued")
        image = re.compile(r"^IMAGE image/png \d+ (\d+)x(\d+)")
        samples = {}  # snip number: (main RSS, web RSS)
        started = time.time()
        for n in range(1, SNIPS + 1):
            # A different rectangle each time, inside the target's window.
            x, y = 100 + n % 7 * 10, 150 + n % 5 * 10
            w, h = 200 + n % 11 * 20, 150 + n % 13 * 10
            # A practised hand: quick moves, but every press and release whole.
            hand.move(x, y, duration=0.1)
            hand.press(8)
            tarvo.wait_count(ready, n, 20)
            hand.move(x + w, y + h, duration=0.15)
            hand.release(8)
            tarvo.wait_count(enqueued, n, 20)
            target.wait_count(image, n, 20)
            if n > BASELINE - WINDOW:
                samples[n] = memory(tarvo_proc.pid)
            if n % 100 == 0:
                print(f"soak: {n} snips, main {samples[n][0] // 1024} MB, "
                      f"web {samples[n][1] // 1024} MB", flush=True)
        elapsed = time.time() - started

        # 0 lost: every snip reached the target and has its record and files.
        self.assertEqual(target.count(image), SNIPS)
        with open(os.path.join(data, "Coop", "index.json")) as f:
            index = json.load(f)
        records = index["waiting"] + index["archived"] + index["trashed"]
        self.assertEqual(len(records), SNIPS)
        self.assertEqual(len({r["id"] for r in records}), SNIPS)
        for r in records:
            self.assertEqual(r["outcome"], "delivered", r["id"])
            self.assertTrue(os.path.isfile(r["image_path"]), r["image_path"])

        print(f"soak: {SNIPS} snips in {elapsed:.0f} s ({elapsed / SNIPS * 1000:.0f} ms each), "
              f"0 lost", flush=True)
        if SNIPS < BASELINE + WINDOW:
            print(f"soak: fewer than {BASELINE + WINDOW} snips, memory not compared")
            return

        def mean(numbers):
            rows = [samples[n] for n in numbers]
            return tuple(sum(r[i] for r in rows) // len(rows) for i in (0, 1))

        base = mean(range(BASELINE - WINDOW + 1, BASELINE + 1))
        end = mean(range(SNIPS - WINDOW + 1, SNIPS + 1))
        growth = [(e - b) / b if b else 0.0 for b, e in zip(base, end)]
        print(f"soak: main process RSS {base[0] // 1024} MB at snip {BASELINE}, "
              f"{end[0] // 1024} MB at {SNIPS} ({growth[0] * 100:+.1f} %)", flush=True)
        print(f"soak: web processes RSS {base[1] // 1024} MB at snip {BASELINE}, "
              f"{end[1] // 1024} MB at {SNIPS} ({growth[1] * 100:+.1f} %)", flush=True)
        self.assertGreater(base[1], 0, "no web process found under the program")
        self.assertLess(growth[0], GROWTH_LIMIT, "the main process grows")
        self.assertLess(growth[1], GROWTH_LIMIT, "the web processes grow")


if __name__ == "__main__":
    unittest.main(verbosity=2)
