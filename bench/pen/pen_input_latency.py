#!/usr/bin/env python3
"""How soon the pen answers a hand: the catch click and the ink of a stroke,
from the input reaching the X server to what the program and the screen show,
beside the goal of one frame (16.7 ms at 60 Hz) and a floor from the same run.

    taskset -c A,B python3 bench/pen/pen_input_latency.py [BUILD_DIR]
        [--load N] [--catches K] [--moves M]

The real program under Xvfb + openbox + xcompmgr at 1920x1080, an xterm as the
application the cuts come from. One clock throughout: the X server stamps each
press and move from CLOCK_MONOTONIC (read here as raw XInput events), the
bench reads the screen straight from the server (tests/e2e/xscreen.py) and
the program's lines as they come, all on time.monotonic().

  catch: a cut held in the count card (Ctrl+drag in Tarvo Mode), a click held
    150 ms on the snip. Figures: press -> the program hears the page's catch
    ("Tarvo: pen caught"); press -> the card's count leaves the screen (the
    native figure); press -> the editor's ✕ shows.
  stroke: in the open editor, a pen drag at a hand's speed (about 300 px/s,
    a move a frame). For each move, the time until the ink shows at the
    point the page puts it (the editor smooths the tip: the point follows the
    pointer by 0.3 of the way each move, so that is where the bench looks).
    Median, p95 and the worst over every move; moves whose spot was already
    inked before they came are counted apart.
  snap: a rectangle drawn with the Snap tool at a normal speed, and whether
    the mark that lands is a rectangle (ink in its corners) or not.

Floor: bench/pen/min_pad.cpp, a bare WebKitGTK page in the same kind of
window as the overlay (a transparent override-redirect window over the
monitor, painted in software), which fills a square at a press and tells its
program through a script message, and draws a line to each move: the same
road from the server into a WebKitGTK page and back onto the screen, with
nothing of ours on it.

--load N starts busy loops on the bench's own cores until the one-minute
load average is near N (counting what the rest of the machine adds);
--busy N starts N of them whatever the machine's load (the load average is
machine-wide: other work on other cores raises it without touching ours).
They are stopped at the end. Every trial is counted; figures are printed, never
asserted (status 0). PEN_LATENCY_TRACE=1 also prints the program's lines
after each catch press with their times, and keeps screenshots and the
program's output under /tmp (pen_latency_*)."""
import argparse
import collections
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from human import Hand, STEP  # noqa: E402
from procs import program_data, stop  # noqa: E402
from xinput_times import Mover, RawInput  # noqa: E402
from xscreen import Screen  # noqa: E402
from xsession import session  # noqa: E402

FRAME_MS = 1000 / 60
SIZE = (1920, 1080)
CUT = ((300, 300), (500, 450))
INK = (0xd9, 0x4f, 0x3d)
DIMMED = [(700, 400), (1150, 300)]  # on the xterm, clear of the card
SPEED = 300  # px/s: a hand drawing at an ordinary pace


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Stamped:
    """A child's output lines, each with the time the bench read it."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            t = time.monotonic()
            with self.lock:
                self.lines.append((t, line.rstrip("\n")))

    def mark(self):
        with self.lock:
            return len(self.lines)

    def wait(self, text, since=0, timeout=20):
        """The (time, line) of the first line from `since` holding `text`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for t, line in self.lines[since:]:
                    if text in line:
                        return t, line
            time.sleep(0.005)
        with self.lock:
            tail = "\n".join(line for _, line in self.lines[-30:])
        raise AssertionError(f"no line holding {text!r} within {timeout} s:\n{tail}")


class Looks:
    """Looks at a box of the screen as fast as the server answers, each with
    the time its answer came; `until(test)` answers the first look's time
    and pixels that pass."""

    def __init__(self, display, box):
        self.screen = Screen(display)
        self.box = box

    def look(self):
        raw = self.screen.region(self.box)
        return time.monotonic(), raw

    def at(self, raw, x, y):
        bx, by, bw, _ = self.box
        i = ((y - by) * bw + (x - bx)) * 4
        return raw[i + 2], raw[i + 1], raw[i]

    def until(self, test, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            t, raw = self.look()
            if test(raw):
                return t, raw
        return None, None

    def close(self):
        self.screen.close()


def near(c, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(c, want))


def inked(looks, raw, x, y, r=2):
    x, y = round(x), round(y)
    return any(near(looks.at(raw, x + dx, y + dy), INK)
               for dx in range(-r, r + 1) for dy in range(-r, r + 1))


def straight(a, b, speed=SPEED):
    """The moves from a to b at a steady speed, one a frame."""
    dist = max(abs(b[0] - a[0]), abs(b[1] - a[1]))
    n = max(1, round(dist / speed / STEP))
    return [(a[0] + (b[0] - a[0]) * i / n, a[1] + (b[1] - a[1]) * i / n, STEP)
            for i in range(1, n + 1)]


def zigzag(box, rows):
    """A stroke across the box in rows 24 px apart, left and right."""
    x0, y0, x1, y1 = box
    pts, y, right = [], y0, True
    start = (x0, y0)
    last = start
    for _ in range(rows):
        end = (x1 if right else x0, y)
        pts += straight(last, end)
        last = end
        if y + 24 > y1:
            break
        y += 24
        pts += straight(last, (last[0], y))
        last = (last[0], y)
        right = not right
    return start, pts


def stroke(hand, mover, raw_in, looks, start, path, smoothing):
    """Draws `path` from `start` with the button held; answers, per move, the
    ms from the move reaching the server to its ink on screen (None: not seen
    within a second), and how many moves found their spot already inked.
    Each look is checked as it comes, against the moves known by then."""
    mover.path([(*start, 0.05)])
    hand.press()
    time.sleep(0.15)
    index = raw_in.count()
    drawing = threading.Thread(target=mover.path, args=(path,))
    drawing.start()
    tip = list(start)
    recent = collections.deque(maxlen=16)  # the last looks, to see a spot before its move
    pending, out, covered, moves = [], [], 0, 0
    quiet_since = None
    while True:
        t, raw = looks.look()
        for kind, at, x, y, _ in raw_in.since(index):
            index += 1
            if kind != "move":
                continue
            moves += 1
            tip[0] += (x - tip[0]) * smoothing
            tip[1] += (y - tip[1]) * smoothing
            before = [r for s, r in recent if s < at]
            if before and inked(looks, before[-1], *tip):
                covered += 1
            else:
                pending.append((at, tuple(tip)))
        recent.append((t, raw))
        still = []
        for at, spot in pending:
            if t >= at and inked(looks, raw, *spot):
                out.append((t - at) * 1000)
            elif t - at > 1.0:
                out.append(None)
            else:
                still.append((at, spot))
        pending = still
        if drawing.is_alive():
            continue
        quiet_since = quiet_since or t
        if not pending and t - quiet_since > 0.1 or t - quiet_since > 1.2:
            break
    drawing.join()
    hand.release()
    out += [None] * len(pending)
    return out, covered, moves


def busy_loops(target, n=None):
    """Busy loops on our cores (`n`, or as many as bring the load average to
    `target`); with a target, waits until the average nears it."""
    if n is None:
        n = max(0, round(target - load_average()))
    procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]
    if n and target:
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline and load_average() < 0.9 * target:
            time.sleep(2)
    return procs


def floor_run(build, env, hand, raw_in, catches, moves):
    pad = subprocess.Popen([os.path.join(build, "bench", "bench_min_pad")], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = Stamped(pad.stdout)
    fig = {"heard": [], "shown": [], "ink": [], "covered": 0, "moves": 0}
    try:
        out.wait("pad: shown", timeout=60)
        time.sleep(2)
        mover = Mover(env["DISPLAY"])
        for i in range(catches):
            x, y = 400 + 150 * i, 300
            looks = Looks(env["DISPLAY"], (x - 4, y - 4, 8, 8))
            hand.move(x, y, 0.2)
            time.sleep(0.3)
            mark, first = out.mark(), raw_in.count()
            done = [None]
            t_thread = threading.Thread(target=lambda: done.__setitem__(
                0, looks.until(lambda raw: near(looks.at(raw, x, y), (0xfd, 0xfc, 0xf9), 4))[0]))
            t_thread.start()
            hand.click(hold=0.15)
            t_thread.join()
            press = next(e[1] for e in raw_in.since(first) if e[0] == "press")
            heard, _ = out.wait("pad: press", mark)
            fig["heard"].append((heard - press) * 1000)
            fig["shown"].append(None if done[0] is None else (done[0] - press) * 1000)
            looks.close()
        # Strokes of the editor's size and shape, each on fresh paper.
        i = 0
        while fig["moves"] < moves:
            box = (300 + 250 * (i % 5), 480 + 200 * (i // 5), 504 + 250 * (i % 5),
                   634 + 200 * (i // 5))
            i += 1
            looks = Looks(env["DISPLAY"], (box[0], box[1], box[2] - box[0], box[3] - box[1]))
            start, path = zigzag((box[0] + 12, box[1] + 12, box[2] - 12, box[3] - 12), 6)
            got, covered, n = stroke(hand, mover, raw_in, looks, start,
                                     path[:max(1, moves // catches)], 1.0)
            looks.close()
            fig["ink"] += got
            fig["covered"] += covered
            fig["moves"] += n
    finally:
        stop(pad)
    return fig


def snip_box(looks, raw):
    """The shown snip inside the looked-at box: the rows and columns of
    mostly white pixels (the xterm's page), as absolute coordinates; None
    until the screen around it is dimmed (the xterm's page is white too)."""
    bx, by, bw, bh = looks.box
    if any(min(looks.at(raw, x, y)) >= 245 for x, y in DIMMED):
        return None
    rows = [y for y in range(bh)
            if sum(1 for x in range(0, bw, 4) if min(looks.at(raw, bx + x, by + y)) >= 245) >= 30]
    if not rows:
        return None
    y0, y1 = rows[0], rows[-1]
    mid = by + (y0 + y1) // 2
    cols = [x for x in range(bw) if min(looks.at(raw, bx + x, mid)) >= 245]
    return bx + cols[0], by + y0, bx + cols[-1] + 1, by + y1 + 1


def tarvo_run(build, env, hand, raw_in, catches, moves):
    program_data(env, {"seen_welcome": True})
    xterm = subprocess.Popen(["xterm", "-T", "Bench target", "-geometry", "200x60+0+0"],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tarvo = subprocess.Popen([os.path.join(build, "tarvo")], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    out = Stamped(tarvo.stdout)
    fig = {"heard": [], "gone": [], "editor": [], "ink": [], "covered": 0, "moves": 0,
           "missed": 0}
    mover = Mover(env["DISPLAY"])
    middle = Looks(env["DISPLAY"], (SIZE[0] // 4, SIZE[1] // 4, SIZE[0] // 2, SIZE[1] // 2))
    try:
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Bench target$",
                        "windowactivate", "--sync"], env=env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL)
        out.wait("Tarvo web: overlay init complete", timeout=90)
        hand.move(600, 500)
        time.sleep(1)
        hand.key("ctrl+space")
        out.wait("Tarvo follow_start(summon)")
        time.sleep(2)
        for i in range(catches):
            mark = out.mark()
            hand.drag(*CUT, modifiers="ctrl", duration=0.5)
            out.wait("Tarvo pen holds the cut: ", mark)
            _, raw = middle.until(lambda r: snip_box(middle, r) is not None, timeout=10)
            box = snip_box(middle, raw)
            # The count: the white figure in its pill above the snip's left end.
            pill = (box[0] + 8, box[1] - 40, 54, 34)
            cx, cy = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
            hand.move(cx, cy, 0.2)
            first, mark = raw_in.count(), out.mark()
            gone, shown = [None], [None]
            fig_look = Looks(env["DISPLAY"], pill)
            figure = white_count(fig_look, fig_look.look()[1])
            if os.environ.get("PEN_LATENCY_TRACE"):
                subprocess.run(["import", "-window", "root", f"/tmp/pen_latency_card{i}.png"],
                               env=env)
            corner = Looks(env["DISPLAY"], (box[2] + 2, box[1] - 10, 8, 8))

            def watch():
                gone[0] = fig_look.until(lambda r: white_count(fig_look, r) * 3 < figure)[0]
                shown[0] = corner.until(lambda r: max(corner.at(r, box[2] + 6, box[1] - 6)) < 80)[0]
            w = threading.Thread(target=watch)
            w.start()
            hand.click(hold=0.15)
            w.join()
            fig_look.close()
            corner.close()
            press = next((e[1] for e in raw_in.since(first) if e[0] == "press"), None)
            try:
                heard, _ = out.wait("Tarvo: pen caught", mark, timeout=10)
                out.wait("Tarvo web: penEditBegin: done", mark, timeout=10)
            except AssertionError:
                fig["missed"] += 1  # the GO came first: counted, not retried
                out.wait("Tarvo follow_start(return)", mark, timeout=20)
                continue
            fig["heard"].append((heard - press) * 1000)
            if os.environ.get("PEN_LATENCY_TRACE"):
                with out.lock:
                    for t, line in out.lines[mark:]:
                        print(f"    {(t - press) * 1000:7.1f} ms  {line[:110]}")
                print(f"    count off {gone[0] and (gone[0] - press) * 1000}  "
                      f"editor {shown[0] and (shown[0] - press) * 1000}")
            fig["gone"].append(None if gone[0] is None else (gone[0] - press) * 1000)
            fig["editor"].append(None if shown[0] is None else (shown[0] - press) * 1000)
            time.sleep(1.5)  # the tools have bloomed
            _, raw = middle.look()
            box = snip_box(middle, raw) or box
            if os.environ.get("PEN_LATENCY_TRACE"):
                subprocess.run(["import", "-window", "root", f"/tmp/pen_latency_editor{i}.png"],
                               env=env)
            inner = (box[0] + 12, box[1] + 12, box[2] - 12, box[3] - 12)
            looks = Looks(env["DISPLAY"], (box[0], box[1], box[2] - box[0], box[3] - box[1]))
            rows = max(2, (inner[3] - inner[1]) // 24)
            start, path = zigzag(inner, rows)
            path = path[:max(1, moves // catches)]
            got, covered, n = stroke(hand, mover, raw_in, looks, start, path, 0.3)
            looks.close()
            fig["ink"] += got
            fig["covered"] += covered
            fig["moves"] += n
            mark = out.mark()
            hand.key("Escape")
            out.wait("Tarvo park_overlay(pen-discard)", mark)
            out.wait("Tarvo follow_start(resume)", mark)
            time.sleep(1)
        try:
            fig["snap"] = snap_rectangle(env, hand, mover, out, middle)
        except AssertionError as e:
            fig["snap_error"] = str(e).splitlines()[0]
    finally:
        middle.close()
        stop(tarvo)
        if os.environ.get("PEN_LATENCY_TRACE"):
            with open("/tmp/pen_latency_tarvo.log", "w") as f:
                f.writelines(f"{t:.3f} {line}\n" for t, line in out.lines)
        stop(xterm)
    return fig


def snap_rectangle(env, hand, mover, out, middle):
    """A rectangle drawn with Snap at a normal speed, in a fresh editor:
    whether what lands is a rectangle (ink in all four corners of what was
    drawn) or something rounder."""
    mark = out.mark()
    hand.drag(*CUT, modifiers="ctrl", duration=0.5)
    out.wait("Tarvo pen holds the cut: ", mark)
    _, raw = middle.until(lambda r: snip_box(middle, r) is not None, timeout=10)
    box = snip_box(middle, raw)
    hand.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2, hold=0.15)
    out.wait("Tarvo web: penEditBegin: done", mark)
    time.sleep(1.5)
    hand.click(box[2] + 98, box[3] - 2, hold=0.12)  # the Pen, which opens its bar
    # Snap in the bar, once the bar's bloom has come to rest: its label
    # white on the dark pill, the same in two looks.
    snap = (box[2] + 275, box[3] - 2)
    label = Looks(env["DISPLAY"], (snap[0] - 20, snap[1] - 8, 40, 16))
    try:
        last, deadline = None, time.monotonic() + 10
        while time.monotonic() < deadline:
            raw = label.look()[1]
            if raw == last and white_count(label, raw) > 10:
                break
            last = raw
            time.sleep(0.15)
        else:
            raise AssertionError("the Pen's bar did not open")
        hand.click(*snap, hold=0.12)
        # A choice closes the bar.
        if label.until(lambda r: white_count(label, r) <= 10, timeout=10)[0] is None:
            raise AssertionError("the Pen's bar stayed open after Snap")
    finally:
        label.close()
    time.sleep(0.3)
    x0, y0, x1, y1 = box[0] + 20, box[1] + 25, box[2] - 20, box[3] - 25
    corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    path = []
    for a, b in zip(corners, corners[1:] + [(x0, y0 + 4)]):
        path += straight(a, b, speed=2 * SPEED)
    mover.path([(x0, y0, 0.05)])
    hand.press()
    time.sleep(0.1)
    mover.path(path)
    hand.release()
    time.sleep(0.5)
    raw = middle.look()[1]
    if os.environ.get("PEN_LATENCY_TRACE"):
        subprocess.run(["import", "-window", "root", "/tmp/pen_latency_snap.png"], env=env)
    inked_corners = sum(1 for x, y in corners if inked(middle, raw, x, y, r=7))
    mark = out.mark()
    hand.key("Escape")
    out.wait("Tarvo park_overlay(pen-discard)", mark)
    return inked_corners


def white_count(looks, raw):
    """The white pixels of a look: the count's figure is white on its pill."""
    return sum(1 for i in range(0, len(raw), 4) if min(raw[i:i + 3]) >= 230)


def summary(name, values, goal=FRAME_MS):
    seen = sorted(v for v in values if v is not None)
    lost = len(values) - len(seen)
    if not seen:
        return f"  {name:<34} n/a ({len(values)} trials, none seen)"
    p95 = seen[min(len(seen) - 1, int(0.95 * len(seen)))]
    return (f"  {name:<34} median {statistics.median(seen):7.1f} ms  p95 {p95:7.1f}  "
            f"worst {seen[-1]:7.1f}  ({len(values)} trials, {lost} not seen)"
            + ("" if goal is None else f"  goal <= {goal:.1f} ms (one frame)  "
               f"{'ok' if statistics.median(seen) <= goal else 'OVER'}"))


def report(floor, ours, loads, busy):
    cores = ",".join(map(str, sorted(os.sched_getaffinity(0))))
    print(f"pen input latency at {SIZE[0]}x{SIZE[1]}, cores {cores}, {busy} busy loops, "
          f"load average {' -> '.join(f'{v:.1f}' for v in loads)}")
    print("floor: a bare WebKitGTK page (bench_min_pad)")
    print(summary("press -> page heard", floor["heard"]))
    print(summary("press -> screen shows it", floor["shown"]))
    print(summary("move -> ink on screen", floor["ink"]))
    print(f"  {floor['covered']} of {floor['moves']} moves found their spot inked already")
    print("Tarvo")
    print(summary("catch press -> program heard", ours["heard"]))
    print(summary("catch press -> count off screen", ours["gone"]))
    # The editor's own opening, after the catch has arrived: shown, no goal.
    print(summary("catch press -> editor's ✕ shown", ours["editor"], goal=None))
    print(f"  catches lost to the countdown: {ours['missed']}")
    print(summary("move -> ink on screen", ours["ink"]))
    print(f"  {ours['covered']} of {ours['moves']} moves found their spot inked already")
    if "snap_error" in ours:
        print(f"  a Snap rectangle: n/a ({ours['snap_error']})")
    if ours.get("snap") is not None:
        verdict = "a rectangle" if ours["snap"] == 4 else "not a rectangle"
        print(f"  a Snap rectangle drawn in 1 s: ink in {ours['snap']} of its 4 corners: {verdict}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--load", type=float, default=0)
    ap.add_argument("--busy", type=int, default=None,
                    help="this many busy loops on the bench's cores, whatever the load")
    ap.add_argument("--catches", type=int, default=5)
    ap.add_argument("--moves", type=int, default=300)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    loads = [load_average()]
    busy = busy_loops(a.load, a.busy) if a.load or a.busy else []
    loads.append(load_average())
    try:
        with session(width=SIZE[0], height=SIZE[1], compositor=True) as env:
            hand = Hand(env)
            raw_in = RawInput(env["DISPLAY"])
            floor = floor_run(build, env, hand, raw_in, a.catches, a.moves)
            loads.append(load_average())
            ours = tarvo_run(build, env, hand, raw_in, a.catches, a.moves)
            loads.append(load_average())
            # Printed inside the session: the raw input reader's connection
            # ends the process when the server goes.
            report(floor, ours, loads, len(busy))
    finally:
        for p in busy:
            p.kill()
            p.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
