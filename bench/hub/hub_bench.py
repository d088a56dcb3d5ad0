#!/usr/bin/env python3
"""The hub over a large Coop as its user sees it: the real program under
Xvfb + openbox + xcompmgr, driven by a hand, timed from the screen's pixels.

    python3 bench/hub/hub_bench.py [BUILD_DIR] [TRIALS] [ENTRIES]

For ENTRIES (6000) waiting snips, and beside it the same roads over a Coop of
20 (the floor: the same clicks, pages and paints without the queue's size):
  - The Coop drawn: a click on The Coop, from Help, to its first tile's picture
    (the first draw after the start, then TRIALS warm ones);
  - Help drawn: a click on Help to its page, the road of a page with no data;
  - a new snip: a fast-lane cut released over the desktop to its tile first in
    the grid and to the header's new count (each cut is archived again with
    its tile's button, so the next trial starts from the same queue);
  - Archive: the new snip's tile archived with its button, from the release
    to the header's count as it was;
  - Select all: from the click to the first tile ticked and the count shown.
Then a Coop of 1,000 with the hub open: the web processes' memory (PSS)
before any cut, after three cuts (the overlay's one-off cost), and after
100 changes more (50 cuts, 50 archives), every process printed; the goal is
read on what they retain, the lowest PSS over a quiet spell before and after
the changes, since a reading taken at once follows the collector's swing.
Beside it, the pages' script heap as the engine logs its collections
(JSC_logGC, which only prints): the heap's size when each collection started
and what it kept, so growth that is garbage waiting for the collector is told
from what the pages hold.

Then the hub's first open over a large archive (6,000 waiting, 3,000
archived, 1,000 trashed; HUB_BENCH_ONLY=first runs only this part): a second
launch to the hub shown on Postmarks and settled (its window's pixels
unchanged for 2 s; the time is that of the last change), then a click to
each page settled (The Coop, its Dead Letter Office, Insights, Postmarks),
and the End key on The Coop to its last tile on screen (its picture is of a
colour of its own) with the number of presses it took.

HUB_BENCH_ONLY=soak runs a soak instead (HUB_BENCH_SOAK snips, 1000 by
default): the hub left open on Postmarks, the page it opens on, over a Coop
of 300 while snips are cut one after another into it; the web processes'
retained PSS after snip 50 (the first warm the caches) and after the last,
with the curve every 100 snips, beside the goal of 5 %.

Every trial is printed; a figure not seen in its time is printed as missed."""
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from coop_fixture import write_coop  # noqa: E402
from human import HOLD, Hand  # noqa: E402
from procs import Lines, run, stop, wait_until  # noqa: E402
from xscreen import Screen  # noqa: E402
from xsession import session  # noqa: E402

GOALS = {"drawn": 1000, "snip": 100, "select": 200}
MEMORY_GOAL_MB = 20
WARM_CUTS = 3
SETTLE_S = 15
TIMEOUT_S = 30
BLUE = (40, 140, 220)
# The hub as openbox places it on 1920x1080.
COOP_NAV = (590, 515)
HELP_NAV = (554, 811)
FIRST_THUMB = (887, 471)
FIRST_ARCHIVE = (787, 576)
HEADER = (725, 358, 260, 30)
# The footer, kept at the bottom of the view: "Select", then in select
# mode "N selected" and "Select all".
FOOT = (725, 800, 660, 40)
# The first tile's top border: the accent ring of a ticked tile.
FIRST_RING = (887, 411)
RING = (27, 42, 74)
GREY = (128, 128, 128)
CUT = ((60, 150), (260, 250))


def near(a, b, slack=12):
    return a is not None and all(abs(p - q) <= slack for p, q in zip(a, b))


def timed(action, checks, timeout=TIMEOUT_S):
    """Runs `action` (the release of a gesture) on a thread and polls each
    check from its start: the ms until each first held, None if never."""
    seen = [None] * len(checks)
    t0 = time.monotonic()
    th = threading.Thread(target=action)
    th.start()
    while None in seen and time.monotonic() - t0 < timeout:
        for i, check in enumerate(checks):
            if seen[i] is None and check():
                seen[i] = (time.monotonic() - t0) * 1000
        time.sleep(0.002)
    th.join()
    return seen


def settled(action, probes, done, timeout=TIMEOUT_S, quiet=0.4):
    """Runs `action` on a thread and samples each probe from its start until
    `done(values)` holds and nothing changed for `quiet` seconds. For each
    probe, the ms from which it kept its last value: what passes on the way
    (the cut's dimmed screen, a half-drawn page) does not count."""
    t0 = time.monotonic()
    th = threading.Thread(target=action)
    th.start()
    since = [None] * len(probes)
    last = [None] * len(probes)
    changed = t0
    while time.monotonic() - t0 < timeout:
        now = time.monotonic()
        values = [p() for p in probes]
        for i, v in enumerate(values):
            if since[i] is None or v != last[i]:
                since[i], last[i], changed = now, v, now
        if done(values) and now - changed >= quiet:
            break
        time.sleep(0.002)
    else:
        since = [None] * len(probes)
    th.join()
    return [None if t is None else (t - t0) * 1000 for t in since]


def click_timed(hand, at, checks):
    """A held click whose time starts at the release."""
    hand.move(*at)
    hand.press()
    time.sleep(HOLD)
    return timed(hand.release, checks)


def web_processes(pid):
    """The pids and names of the program's WebKit children."""
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid and name.startswith("WebKitWeb"):
            out.append(int(p))
    return sorted(out)


def total_pss(pids, field="Pss:"):
    return sum(pss_mb(p, field) or 0 for p in pids)


def retained_pss(pids, seconds=SETTLE_S):
    """What the web processes keep once left alone: the lowest total PSS over
    `seconds` of quiet, sampled four times a second, and the lowest of its
    anonymous part. The collector frees its garbage some seconds after the
    last change; a single reading lands anywhere on that swing. The share of
    the shared libraries moves when other programs on the machine map or
    drop them; the anonymous part is what the web processes hold themselves."""
    low = anon = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v, a = total_pss(pids), total_pss(pids, "Pss_Anon:")
        low = v if low is None else min(low, v)
        anon = a if anon is None else min(anon, a)
        time.sleep(0.25)
    return low, anon


# "[GC<0x..>: START M 30708kb => EdenCollection, ..." and, on that line or a
# later one, "... => 4254kb, p=2.1ms ... END]".
GC_START = re.compile(r"\[GC<(0x[0-9a-f]+)>: START [A-Z] (\d+)kb => (\w+)")
GC_KEPT = re.compile(r"\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=")


def collections(lines):
    """The collections the engine logged in `lines`, per heap: lists of
    [kind, MB at the start, MB kept (None if its end was not logged)]."""
    heaps = {}
    for line in lines:
        m = GC_START.search(line)
        if m:
            heaps.setdefault(m[1], []).append([m[3].replace("Collection", ""), int(m[2]) / 1024, None])
        k = GC_KEPT.search(line)
        if k and heaps.get(k[1]) and heaps[k[1]][-1][2] is None:
            heaps[k[1]][-1][2] = int(k[2]) / 1024
    return heaps


def smaps_parts(pids):
    """The web processes' PSS by kind of mapping, in MB: the allocator's heap
    and anonymous maps, shared memory (painted pictures handed to the host),
    the libraries and the rest."""
    parts = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps") as f:
                text = f.read()
        except OSError:
            continue
        name = None
        for line in text.splitlines():
            head = line.split(None, 5)
            if len(head) >= 5 and "-" in head[0] and not head[0].endswith(":"):
                path = head[5].strip() if len(head) > 5 else ""
                if path == "":
                    name = "anonymous"
                elif path == "[heap]":
                    name = "[heap]"
                elif path.startswith("/memfd:") or path.startswith("/dev/shm") or "SYSV" in path:
                    name = "shared memory"
                elif ".so" in path:
                    name = "libraries"
                else:
                    name = "other"
            elif line.startswith("Pss:") and name:
                parts[name] = parts.get(name, 0) + int(line.split()[1]) / 1024
    return parts


def pss_mb(pid, field="Pss:"):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


class Hub:
    """Tarvo started over a generated Coop, its hub opened from the taskbar."""

    def __init__(self, env, screen, entries):
        self.env, self.screen, self.entries = env, screen, entries
        for sub in ("Coop",):
            subprocess.run(["rm", "-rf", os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop", sub)],
                           check=True)
        write_coop(env, entries, BLUE)
        self.p = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        self.out = Lines(self.p)
        self.out.wait_for(rf"Coop: loaded {entries} waiting from disk", 60)
        self.out.wait_for(r"Tarvo web: overlay init complete", 60)
        hub = wait_until("the hub window", lambda: [
            l.split()[0] for l in run(env, "wmctrl", "-l").splitlines() if l.endswith(" Tarvo")], 30)[0]
        self.hand = Hand(env)
        run(env, "wmctrl", "-ia", hub)
        wait_until("the hub on screen", lambda: not near(screen.pixel(*COOP_NAV), (128, 128, 128)), 60)
        self.cuts = 0

    def close(self):
        stop(self.p)
        wait_until("the hub gone", lambda: near(self.screen.pixel(*COOP_NAV), (128, 128, 128)), 30)

    def blue(self):
        return near(self.screen.pixel(*FIRST_THUMB), BLUE)

    def coop(self):
        return click_timed(self.hand, COOP_NAV, [self.blue])[0]

    def help(self):
        return click_timed(self.hand, HELP_NAV, [lambda: not self.blue()])[0]

    def new_snip(self):
        """A cut to its tile and to the header; then archived again."""
        header = self.screen.region(HEADER)
        self.cuts += 1
        self.hand.drag(*CUT, button=8, release=False)
        self.out.wait_for(r"snip timing: ", 30, nth=self.cuts)
        self.hand.move(300, 300)
        # The new snip's picture is the grey desktop it was cut from.
        seen = settled(lambda: self.hand.finish_drag(8),
                       [lambda: self.screen.pixel(*FIRST_THUMB), lambda: self.screen.region(HEADER)],
                       lambda v: near(v[0], GREY) and v[1] != header)
        self.last_archive = self.archive_first(header)
        return seen

    def archive_first(self, header):
        """The new tile archived with its button: the ms from the release to
        the header's count as it was, None if not seen."""
        wait_until("the new tile", lambda: not self.blue(), TIMEOUT_S, 0.01)
        ms = click_timed(self.hand, FIRST_ARCHIVE, [lambda: self.screen.region(HEADER) == header])[0]
        wait_until("the queue as it was", lambda: self.blue() and self.screen.region(HEADER) == header,
                   TIMEOUT_S, 0.01)
        return ms

    def select_all(self):
        """Select mode on, then Select all to the first tile ticked and the
        count; select mode off again."""
        foot = self.screen.region(FOOT)
        self.hand.click(FOOT[0] + FOOT[2] - 30, FOOT[1] + FOOT[3] // 2)  # "Select", at the right
        wait_until("select mode", lambda: self.screen.region(FOOT) != foot, TIMEOUT_S, 0.01)
        before = self.screen.region(FOOT)
        # "Select all" follows the "N selected" count at the left.
        at = (FOOT[0] + 110, FOOT[1] + FOOT[3] // 2)
        self.hand.move(*at)
        self.hand.press()
        time.sleep(HOLD)
        seen = settled(self.hand.release,
                       [lambda: self.screen.pixel(*FIRST_RING), lambda: self.screen.region(FOOT)],
                       lambda v: near(v[0], RING) and v[1] != before)
        picked = self.screen.region(FOOT)
        self.hand.click(FOOT[0] + 190, FOOT[1] + FOOT[3] // 2)  # "Cancel"
        wait_until("select mode off", lambda: self.screen.region(FOOT) != picked
                   and not near(self.screen.pixel(*FIRST_RING), RING), TIMEOUT_S, 0.01)
        return seen


def measure(env, screen, entries, trials):
    hub = Hub(env, screen, entries)
    try:
        # The hub opens on Postmarks, whose rows show the same blue pictures
        # where the first tile's lies: the first Coop is drawn from Help too.
        hub.help()
        r = {"cold": [hub.coop()], "drawn": [], "help": [], "tile": [], "header": [], "archive": [],
             "tick": [], "count": []}
        for _ in range(trials):
            r["help"].append(hub.help())
            r["drawn"].append(hub.coop())
        for _ in range(trials):
            tile, header = hub.new_snip()
            r["tile"].append(tile)
            r["header"].append(header)
            r["archive"].append(hub.last_archive)
        for _ in range(trials):
            tick, count = hub.select_all()
            r["tick"].append(tick)
            r["count"].append(count)
        return r
    except AssertionError:
        if os.environ.get("HUB_BENCH_SHOT"):  # the screen as the failed wait left it
            subprocess.run(["import", "-window", "root", os.environ["HUB_BENCH_SHOT"]], env=env)
        raise
    finally:
        hub.close()


def memory(env, screen, entries, changes):
    hub = Hub(dict(env, JSC_logGC="true"), screen, entries)
    try:
        hub.coop()
        time.sleep(3)  # the tiles built and the thumbnails in
        webs = web_processes(hub.p.pid)
        cold = {p: pss_mb(p) for p in webs}
        # The first cuts of a run pay once for the overlay's full-screen
        # drawing in the same web process (about +40 MB with the hub on Help,
        # flat after): counted from there, the changes' own growth shows.
        for _ in range(WARM_CUTS):
            hub.new_snip()
        time.sleep(3)
        steps = [(0, {p: pss_mb(p) for p in webs})]
        kept_before = retained_pss(webs)
        parts_before = smaps_parts(webs)
        hub.out.drain()
        for i in range(1, changes // 2 + 1):
            hub.new_snip()
            if i % 10 == 0:
                time.sleep(1 if i < changes // 2 else 3)
                steps.append((2 * i, {p: pss_mb(p) for p in webs}))
        kept_after = retained_pss(webs)
        parts_after = smaps_parts(webs)
        return cold, steps, (kept_before, kept_after), collections(hub.out.drain()), (parts_before, parts_after)
    finally:
        hub.close()


FIRST_GOAL_MS = 1000
FIRST_SIZES = (6000, 3000, 1000)
GREEN = (60, 200, 90)
HUB_BOX = (524, 300, 870, 530)  # the hub's page as openbox places it, its frame left out
POSTMARKS_NAV = (562, 378)
INSIGHTS_NAV = (562, 474)


def watch_settled(screen, start, quiet=2.0, timeout=TIMEOUT_S, done=lambda shot: True):
    """Reads the hub's box from `start` (a monotonic time) until it held
    still for `quiet` seconds with `done(shot)` true: the ms from `start` to
    its last change, or None."""
    last, changed = None, time.monotonic()
    while time.monotonic() - start < timeout:
        shot = screen.region(HUB_BOX)
        now = time.monotonic()
        if shot != last:
            last, changed = shot, now
        elif done(shot) and now - changed >= quiet:
            return (changed - start) * 1000
        time.sleep(0.005)
    return None


def bgr(rgb):
    return bytes((rgb[2], rgb[1], rgb[0]))


def first_open(env, screen):
    waiting, archived, trashed = FIRST_SIZES
    subprocess.run(["rm", "-rf", os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")], check=True)
    write_coop(env, waiting, BLUE, archived=archived, trashed=trashed, oldest_rgb=GREEN)
    p = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    out = Lines(p)
    hand = Hand(env)
    r = {}
    try:
        out.wait_for(rf"Coop: loaded {waiting} waiting from disk", 60)
        out.wait_for(r"Tarvo web: overlay init complete", 60)
        hand.move(40, 1040)  # the pointer off the hub: no hover, no tip
        # A second launch comes some time after the first, when the start's
        # own work (its pages' loads included) is over.
        time.sleep(10)
        start = time.monotonic()
        subprocess.run([os.path.join(BUILD, "tarvo")], env=env, check=True, timeout=30,
                       capture_output=True)
        r["Postmarks, a second launch"] = watch_settled(
            screen, start, done=lambda shot: bgr(BLUE) in shot)

        def page(name, at, colour=BLUE):
            hand.move(*at)
            hand.press()
            time.sleep(HOLD)
            hand.release()
            t = time.monotonic()
            hand.move(40, 1040)
            r[name] = watch_settled(screen, t, done=lambda shot: colour is None or bgr(colour) in shot)
            if os.environ.get("HUB_BENCH_SHOTS"):  # the screen as each page settled
                subprocess.run(["import", "-window", "root",
                                os.path.join(os.environ["HUB_BENCH_SHOTS"], f"{name}.png")], env=env)

        page("The Coop", COOP_NAV)
        # The foot's "DLO · N" button, second from the left, at the bottom.
        page("Dead Letter Office", (HUB_BOX[0] + 330, HUB_BOX[1] + HUB_BOX[3] - 22))
        page("Insights", INSIGHTS_NAV, None)
        page("Postmarks", POSTMARKS_NAV)
        page("The Coop, again", COOP_NAV)
        # End, pressed as a hand does, until the last tile's green shows.
        hand.click(HUB_BOX[0] + 300, HUB_BOX[1] + 71)  # the page's title: the keys go to the page
        hand.move(HUB_BOX[0] + 500, HUB_BOX[1] + 300)
        time.sleep(1)
        # Each press waits for what it changes on screen, then for the page to
        # settle: a page at work holds its pixels still, and a key pressed
        # then would be counted against the one before.
        presses, t, ms = 0, time.monotonic(), None
        while presses < 60 and bgr(GREEN) not in screen.region(HUB_BOX):
            shown = screen.region(HUB_BOX)
            hand.key("End")
            presses += 1
            wait_until("End to change the page", lambda: screen.region(HUB_BOX) != shown, 120, 0.01)
            ms = watch_settled(screen, t, quiet=1.0, timeout=300)
        r["End"] = (ms if bgr(GREEN) in screen.region(HUB_BOX) else None, presses)
        if os.environ.get("HUB_BENCH_SHOT"):
            subprocess.run(["import", "-window", "root", os.environ["HUB_BENCH_SHOT"]], env=env)
    finally:
        stop(p)
    return r


SOAK_GOAL = 0.05
SOAK_BASE = 50


def soak(env, screen, snips):
    hub = Hub(env, screen, 300)
    try:
        webs = web_processes(hub.p.pid)
        curve, base = [], None
        started = time.monotonic()
        for n in range(1, snips + 1):
            hub.hand.drag(*CUT, button=8, release=False)
            hub.out.wait("", 30, until=lambda l: "snip timing: " in l)
            hub.hand.move(300, 300, duration=0.05)
            hub.hand.finish_drag(8)
            hub.out.wait("", 30, until=lambda l: "Tarvo cropped " in l)
            if n == SOAK_BASE:
                time.sleep(1)
                base = retained_pss(webs)
            elif n % 100 == 0:
                curve.append((n, total_pss(webs), total_pss(webs, "Pss_Anon:")))
        time.sleep(1)
        end = retained_pss(webs)
        return base, end, curve, time.monotonic() - started
    finally:
        hub.close()


def show(vs):
    seen = [v for v in vs if v is not None]
    missed = len(vs) - len(seen)
    each = " ".join("missed" if v is None else f"{v:.0f}" for v in vs)
    if not seen:
        return f"none seen [{each}]"
    return f"median {statistics.median(seen):.0f} ms [{each}]"


def main():
    global BUILD
    BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    entries = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
    only = os.environ.get("HUB_BENCH_ONLY")
    with session(compositor=True) as env:
        screen = Screen(env["DISPLAY"])
        load = open("/proc/loadavg").read().strip()
        first = first_open(env, screen) if only in (None, "first") else None
        if first:
            print(f"the hub's first open, {' / '.join(map(str, FIRST_SIZES))} waiting / archived /"
                  f" trashed (load {load} at the start, {open('/proc/loadavg').read().strip()} at the end):")
            for name, v in first.items():
                if name == "End":
                    ms, presses = v
                    print(f"  End on The Coop -> its last tile on screen, settled: "
                          f"{'missed' if ms is None else f'{ms:.0f} ms'}, {presses} press(es) | goal: one")
                else:
                    print(f"  {name} drawn, settled: {'missed' if v is None else f'{v:.0f} ms'}"
                          f" | goal <= {FIRST_GOAL_MS} ms")
        if only == "first":
            return 0
        if only == "soak":
            n = int(os.environ.get("HUB_BENCH_SOAK", "1000"))
            base, end, curve, took = soak(env, screen, n)
            print(f"the hub open on Postmarks through a soak of {n} snips into a Coop of 300 "
                  f"({took:.0f} s; load {load} at the start, {open('/proc/loadavg').read().strip()} at the end):")
            print("  web processes' PSS along the way (total / anonymous, MB): " + ", ".join(
                f"{k}: {v:.0f} / {a:.0f}" for k, v, a in curve))
            for i, what in ((0, "total"), (1, "anonymous")):
                g = (end[i] - base[i]) / base[i]
                print(f"  retained {what} (lowest over {SETTLE_S} s of quiet): {base[i]:.1f} MB after snip "
                      f"{SOAK_BASE}, {end[i]:.1f} MB after snip {n}: {g * 100:+.1f} % | goal <= "
                      f"+{SOAK_GOAL * 100:.0f} %: {'met' if g <= SOAK_GOAL else 'MISSED'}")
            return 0
        only_memory = only == "memory"
        load = open("/proc/loadavg").read().strip()
        floor = None if only_memory else measure(env, screen, 20, trials)
        big = None if only_memory else measure(env, screen, entries, trials)
        steps = memory(env, screen, 1000, 100)
    load = open("/proc/loadavg").read().strip()
    print(f"the hub, {entries} waiting beside a floor of 20 ({trials} trials each, load {load})")
    rows = [("The Coop drawn, first after start", "cold", "drawn"),
            ("The Coop drawn, from Help", "drawn", "drawn"),
            ("Help drawn (a page with no data)", "help", None),
            ("a new snip -> its tile", "tile", "snip"),
            ("a new snip -> the header", "header", "snip"),
            ("Archive on its tile -> the header", "archive", None),
            ("Select all -> first tile ticked", "tick", "select"),
            ("Select all -> the count", "count", "select")]
    for label, key, goal in rows if big else []:
        g = f" | goal <= {GOALS[goal]} ms" if goal else ""
        print(f"  {label}:")
        print(f"    {entries}: {show(big[key])}{g}")
        print(f"    floor 20: {show(floor[key])}")
    cold, steps, (kept_before, kept_after), gcs, (parts_before, parts_after) = steps
    warm = sum(v or 0 for v in steps[0][1].values()) - sum(v or 0 for v in cold.values())
    print("web processes' PSS, 1000 waiting, the hub open on The Coop:")
    print(f"  before any cut: {sum(v or 0 for v in cold.values()):.1f} MB; "
          f"after {WARM_CUTS} cuts and archives ({2 * WARM_CUTS} changes): {warm:+.1f} MB")
    print("  from there, after each 20 changes:")
    first = steps[0][1]
    for n, pss in steps:
        total = sum(v or 0 for v in pss.values())
        each = ", ".join(f"pid {p} {v:.1f}" if v else f"pid {p} gone" for p, v in pss.items())
        print(f"  {n:3d} changes: {total:.1f} MB ({total - sum(v or 0 for v in first.values()):+.1f}; {each})")
    grown = sum(v or 0 for v in steps[-1][1].values()) - sum(v or 0 for v in first.values())
    from_cold = sum(v or 0 for v in steps[-1][1].values()) - sum(v or 0 for v in cold.values())
    print(f"  after {steps[-1][0]} changes, read at once: {grown:+.1f} MB"
          f" ({from_cold:+.1f} MB counted from before any cut)")
    print(f"  retained (lowest over {SETTLE_S} s of quiet): {kept_before[0]:.1f} MB before the changes,"
          f" {kept_after[0]:.1f} MB after: {kept_after[0] - kept_before[0]:+.1f} MB | goal <= +{MEMORY_GOAL_MB} MB")
    # The libraries' share moves with other programs on the machine (by tens
    # of MB either way on a shared one): the goal holds on both readings.
    print(f"    of which anonymous (the libraries' share left out): {kept_before[1]:.1f} MB before,"
          f" {kept_after[1]:.1f} MB after: {kept_after[1] - kept_before[1]:+.1f} MB"
          f" | goal <= +{MEMORY_GOAL_MB} MB")
    print("  by kind of mapping, after the quiet spells (MB): " + ", ".join(
        f"{k} {parts_before.get(k, 0):.1f} -> {parts_after.get(k, 0):.1f}"
        for k in sorted(set(parts_before) | set(parts_after))))
    # The pages' own heap is the largest; the others are the engine's small ones.
    print("  the pages' script heap, each collection from the changes' start to the quiet's end"
          " (MB at its start -> kept):")
    if not gcs:
        print("    none logged")
    for heap in sorted(gcs, key=lambda h: -max(c[1] for c in gcs[h]))[:1]:
        runs = gcs[heap]
        each = ", ".join(f"{kind} {a:.1f}->" + ("?" if b is None else f"{b:.1f}") for kind, a, b in runs)
        print(f"    {len(runs)} collections: {each}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
