"""Tarvo Mode on a real X server (Xvfb + openbox + xcompmgr): the summon
hotkey arms it, the session's own arrow is what another program's window
shows, a Ctrl+left drag cuts, the bird follows the cursor without leaving
anything behind, and ending the session gives the theme's cursors back and
takes the bird away."""
import json
import os
import re
import subprocess
import time
import unittest

from apps import CONTROL_MASK, Editor, button_taken, coop_waiting, until
from human import Hand
from procs import Lines, program_data, run
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
PROBE = os.path.join(BUILD, "tests", "e2e", "cursor_probe")
WINDOW = (600, 300, 400, 300)  # another program's window, with the theme's arrow

FILL = (217, 79, 61)
# The names toolkits load the arrow, the hand and the I-beam by (GTK's CSS and
# legacy names, Qt's lists, the core cursor font's glyphs), with the hotspot
# of the session's cursor that stands in for each.
ARROW, HAND, IBEAM = (2, 2), (11, 3), (16, 16)
NAMES = {"left_ptr": ARROW, "default": ARROW, "arrow": ARROW, "top_left_arrow": ARROW,
         "hand2": HAND, "hand1": HAND, "pointer": HAND, "xterm": IBEAM, "text": IBEAM}


def cursor(env):
    """The cursor shown now, as any program reads it (premultiplied ARGB)."""
    r = subprocess.run([PROBE, "read"], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("the cursor cannot be read: " + r.stderr.strip())
    return json.loads(r.stdout)


def argb(c, col, row):
    v = c["argb"][row * c["width"] + col]
    return (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255


class Shot:
    """The whole screen as another program sees it."""

    def __init__(self, env):
        self.ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env,
                                  check=True, capture_output=True, timeout=30).stdout
        head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", self.ppm)
        assert head, "import wrote no 8-bit picture"
        self.w, self.h = int(head[1]), int(head[2])
        self.rgb = self.ppm[head.end():]

    def px(self, x, y):
        i = (y * self.w + x) * 3
        return self.rgb[i:i + 3]

    def save(self, path):
        subprocess.run(["convert", "ppm:-", path], input=self.ppm, check=True)


def changed(a, b, box, outside=None, tol=24):
    """How many pixels in box (x0, y0, x1, y1), but not in the box outside,
    differ between two shots; every other pixel of every other row is looked
    at, which is enough for a 26-pixel bird."""
    x0, y0, x1, y1 = box
    n = 0
    for y in range(y0, y1, 2):
        for x in range(x0, x1, 2):
            if outside and outside[0] <= x < outside[2] and outside[1] <= y < outside[3]:
                continue
            if any(abs(p - q) > tol for p, q in zip(a.px(x, y), b.px(x, y))):
                n += 1
    return n


def differing(part, whole, at=(0, 0), box=None, tol=24):
    """The points of box (x0, y0, x1, y1; else all of part) where part, laid
    at `at` over whole, differs from it: every other one of every other row."""
    x0, y0, x1, y1 = box or (at[0], at[1], at[0] + part.w, at[1] + part.h)
    return [(x, y) for y in range(y0, y1, 2) for x in range(x0, x1, 2)
            if any(abs(p - q) > tol
                   for p, q in zip(part.px(x - at[0], y - at[1]), whole.px(x, y)))]


class Session(unittest.TestCase):
    def start(self, session_pointer, size=(1920, 1080)):
        ctx = session(width=size[0], height=size[1], compositor=True)
        self.env = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        data = program_data(self.env, {"seen_welcome": True, "session_pointer": session_pointer})
        self.data = data
        self.hand = Hand(self.env)
        probe = subprocess.Popen([PROBE, "window"] + [str(v) for v in WINDOW] + ["left_ptr"],
                                 env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(probe.wait, 5)
        self.addCleanup(probe.terminate)
        self.assertTrue(probe.stdout.readline().startswith("ready"))
        self.desktop = Shot(self.env)  # as it was before the program came
        host = subprocess.Popen([TARVO], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        self.addCleanup(host.wait, 10)
        self.addCleanup(host.terminate)
        self.out = Lines(host.stdout)
        self.out.wait_for(r"Tarvo web: overlay init complete")
        x, y, w, h = WINDOW
        self.over = (x + w // 2, y + h // 2)
        self.point(*self.over)

    def point(self, x, y):
        self.hand.move(x, y)

    def summon(self):
        """Ctrl+Space, and the session's hook ready to take Ctrl+left."""
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_start\(summon\)")
        until("the session's Ctrl+left grab", lambda: button_taken(self.env, 1, CONTROL_MASK),
              bool)

    def until_shot(self, what, ok, bad=lambda s: False, timeout=8):
        """The first screen for which ok holds, failing at once at one for
        which bad does; a machine under load may take a while to draw the bird
        where it goes."""
        deadline = time.time() + timeout
        while True:
            shot = Shot(self.env)
            if ok(shot):
                return shot
            if bad(shot) or time.time() > deadline:
                path = os.path.join(BUILD, "tests", "e2e", "session-bird.png")
                shot.save(path)
                raise AssertionError(f"{what}: the screen is in {path}")
            time.sleep(0.2)

    def probe(self, x, y, w, h, name):
        """Another program's window whose cursor it loads from the theme by
        name now; its middle."""
        p = subprocess.Popen([PROBE, "window", str(x), str(y), str(w), str(h), name],
                             env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.wait, 5)
        self.addCleanup(p.terminate)
        self.assertTrue(p.stdout.readline().startswith("ready"))
        return x + w // 2, y + h // 2

    def cursor_at(self, at):
        """The cursor over a place, without its pixels."""
        self.point(at[0] + 1, at[1])
        self.point(*at)
        return {k: v for k, v in cursor(self.env).items() if k != "argb"}

    def cursor_over_window(self):
        # A move makes the server pick the cursor again.
        self.point(self.over[0] + 1, self.over[1])
        self.point(*self.over)
        return cursor(self.env)

    def test_ctrl_space_arms_a_ctrl_drag_cuts_and_ending_puts_the_arrow_back(self):
        self.start(session_pointer=False)
        theme = self.cursor_over_window()
        self.assertEqual(theme["name"], "left_ptr")

        self.summon()

        # A Ctrl+left drag over another program's window cuts.
        self.point(650, 350)
        self.hand.keydown("ctrl")
        self.hand.press(1)
        self.out.wait_for(r"snip timing: capture=\d+ms")
        self.point(750, 400)
        self.point(850, 470)
        self.hand.finish_drag(1, "ctrl")
        cut = self.out.wait_for(r"Tarvo cut: hook=\((\d+),(\d+)\)->\((\d+),(\d+)\).* left_drag=true")
        self.assertEqual(tuple(int(v) for v in cut.groups()), (650, 350, 850, 470))
        # The session cut waits in the pen for its countdown, then goes on.
        held = time.time()
        self.out.wait_for(r"Tarvo pen holds the cut: 200x120 token=1 countdown=4200ms")
        self.assertFalse(coop_waiting(self.data))
        self.out.wait_for(r"Coop: snip enqueued")
        self.assertGreater(time.time() - held, 3.5)
        entry = coop_waiting(self.data)[-1]
        self.assertEqual(entry["method"], "session")
        # The bird comes back for the next cut.
        self.out.wait_for(r"Tarvo follow_start\(return\)")

        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")
        after = until("the theme's arrow again", self.cursor_over_window,
                      lambda c: c["name"] == theme["name"])
        self.assertEqual((after["name"], after["width"], after["height"]),
                         (theme["name"], theme["width"], theme["height"]))

    def test_another_programs_window_shows_the_session_arrow_until_the_session_ends(self):
        self.start(session_pointer=True)
        theme = self.cursor_over_window()
        self.summon()
        ours = until("the session arrow over the window", self.cursor_over_window,
                     lambda c: c["width"] == 32)
        self.assertEqual((ours["width"], ours["height"], ours["xhot"], ours["yhot"]),
                         (32, 32, 2, 2))
        self.assertEqual(argb(ours, 4, 10), (255,) + FILL)
        self.assertEqual(argb(ours, 4, 0), (0, 0, 0, 0))
        # The fade band, premultiplied for the server: alpha 88 of paper white.
        self.assertEqual(argb(ours, 3, 0), (88, 88, 87, 85))
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")
        back = until("the theme's arrow again", self.cursor_over_window,
                     lambda c: c["width"] == theme["width"])
        self.assertEqual((back["width"], back["height"]), (theme["width"], theme["height"]))

    def test_every_name_shows_the_session_cursor_however_late_it_was_loaded(self):
        self.start(session_pointer=True)
        # A GTK editor: its menu bar shows what the window manager set on the
        # root, as the desktop does.
        editor = Editor(self.env)
        self.addCleanup(editor.close)
        subprocess.run(["xdotool", "windowmove", "--sync", str(editor.window), "1430", "480"],
                       env=self.env, check=True, timeout=20)
        ex, ey, ew, _ = editor.geometry()
        spots = {"the desktop": ((1800, 60), ARROW), "the editor's menu bar": ((ex + 30, ey + 12), ARROW)}
        early = {name: self.probe(20 + i * 110, 20, 100, 80, name) for i, name in enumerate(NAMES)}
        places = [(f"{name}, loaded before", at, NAMES[name]) for name, at in early.items()]
        places += [(what, at, hot) for what, (at, hot) in spots.items()]
        theme = {what: self.cursor_at(at) for what, at, _ in places}

        self.summon()
        # Loaded while the session's cursors are up: a new window, a toolkit's
        # first hover.
        late = {name: self.probe(20 + i * 110, 120, 100, 80, name) for i, name in enumerate(NAMES)}
        places += [(f"{name}, loaded during", at, NAMES[name]) for name, at in late.items()]
        for what, at, hot in places:
            ours = until(f"the session's cursor over {what}", lambda: self.cursor_at(at),
                         lambda c: c["width"] == 32)
            self.assertEqual((ours["xhot"], ours["yhot"]), hot, what)

        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")
        for what, at, _ in places:
            want = theme.get(what) or theme[what.replace("during", "before")]
            back = until(f"the theme's cursor over {what} again", lambda: self.cursor_at(at),
                         lambda c: c["width"] != 32)
            self.assertEqual((back["name"], back["width"], back["xhot"], back["yhot"]),
                             (want["name"], want["width"], want["xhot"], want["yhot"]), what)

    def test_the_bird_follows_the_cursor_without_a_trail_and_goes_with_the_session(self):
        self.start(session_pointer=False)
        path = [(200 + i * 30, 800 + (i % 5) * 12) for i in range(30)]
        band = (120, 640, 1400, 900)  # the path, the bird's and the pill's places beside it
        self.point(*path[0])
        before = Shot(self.env)

        self.summon()
        for x, y in path:
            self.hand.move(x, y, duration=0.05)
        cx, cy = path[-1]
        beside = (cx - 60, cy - 110, cx + 300, cy + 60)  # the bird and its pill, with glows
        # Along the path the desktop shows as it was: the bird and its coaching
        # pill took every earlier place with them, and the one bird is beside
        # the cursor. A bird still on its way there is one bird and its pill
        # (a quarter of their pixels are looked at); what stays of a trail is
        # far more.
        self.until_shot("the bird beside the cursor and nothing behind it",
                        lambda s: changed(before, s, band, beside) == 0
                        and changed(before, s, beside) > 25,
                        bad=lambda s: changed(before, s, band, beside) > 2000)

        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")
        self.point(*path[0])  # where the cursor was for the first picture
        self.until_shot("no bird once the session has ended",
                        lambda s: changed(before, s, band) == 0)

    def test_a_bird_at_rest_stays_up_and_takes_up_the_chase_when_the_pointer_moves(self):
        self.start(session_pointer=False)
        self.point(300, 800)
        before = Shot(self.env)
        self.summon()
        # Perched beside a still pointer, once its pill has gone, the bird
        # rests: the program only looks at the pointer now and then.
        here = (240, 640, 620, 860)
        self.until_shot("the bird perched beside the still pointer",
                        lambda s: changed(before, s, here) > 25, timeout=10)
        time.sleep(4.5)  # the summon pill (3.6 s) has gone and it rests
        self.until_shot("still there after a while at rest",
                        lambda s: changed(before, s, here) > 25)
        self.hand.move(1300, 500, duration=0.4)
        there = (1240, 340, 1620, 560)
        self.until_shot("the bird beside the pointer's new place and gone from the old",
                        lambda s: changed(before, s, there) > 25 and changed(before, s, here) == 0)
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")

    def test_a_cut_over_the_bird_and_its_pill_holds_none_of_them(self):
        # At 4K, where the compositor takes longest to repaint without them.
        self.start(session_pointer=False, size=(3840, 2160))
        press, end = (1300, 1000), (1700, 700)  # up and right: bird and pill lie inside
        self.point(*press)
        before = Shot(self.env)
        self.summon()
        bird = (press[0] - 10, press[1] - 60, press[0] + 60, press[1])
        self.until_shot("the bird beside the pointer", lambda s: changed(before, s, bird) > 25,
                        timeout=10)
        self.hand.keydown("ctrl")
        self.hand.press(1)
        self.out.wait_for(r"snip timing: capture=\d+ms")
        self.point(1500, 850)
        self.point(*end)
        self.hand.finish_drag(1, "ctrl")
        self.out.wait_for(r"Coop: snip enqueued", 20)
        cut = Picture(coop_waiting(self.data)[-1]["image_path"])
        x0, y0 = press[0], end[1]
        self.assertEqual((cut.w, cut.h), (end[0] - x0, press[1] - y0))
        # The cut is the desktop as it was before the session: nothing of the
        # bird, its glow or its pill.
        differ = differing(cut, before, (x0, y0))
        self.assertEqual(differ[:10], [], f"{len(differ)} pixels differ")
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")

    def test_a_cut_over_the_perch_holds_none_of_it(self):
        self.start(session_pointer=False, size=(3840, 2160))
        corner = (2400, 1200, 3840, 2160)
        shot = self.until_shot("the perch", lambda s: changed(self.desktop, s, corner) > 25,
                               timeout=20)
        seen = differing(shot, self.desktop, box=corner)
        px0, py0 = min(x for x, _ in seen), min(y for _, y in seen)
        px1, py1 = max(x for x, _ in seen), max(y for _, y in seen)
        # Up and left from below the perch's right edge: it lies inside.
        press = (min(px1 + 30, 3830), min(py1 + 30, 2150))
        end = (px0 - 60, py0 - 60)
        self.point(*press)
        self.summon()
        self.hand.keydown("ctrl")
        self.hand.press(1)
        self.out.wait_for(r"snip timing: capture=\d+ms")
        self.point((press[0] + end[0]) // 2, (press[1] + end[1]) // 2)
        self.point(*end)
        self.hand.finish_drag(1, "ctrl")
        self.out.wait_for(r"Coop: snip enqueued", 20)
        cut = Picture(coop_waiting(self.data)[-1]["image_path"])
        x0, y0 = end
        self.assertEqual((cut.w, cut.h), (press[0] - x0, press[1] - y0))
        differ = differing(cut, self.desktop, (x0, y0))
        self.assertEqual(differ[:10], [], f"{len(differ)} pixels differ")
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")


class Picture(Shot):
    """An image file, read as a screen shot is."""

    def __init__(self, path):
        self.ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                                  capture_output=True, timeout=30).stdout
        head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", self.ppm)
        assert head, f"{path} is no 8-bit picture"
        self.w, self.h = int(head[1]), int(head[2])
        self.rgb = self.ppm[head.end():]


if __name__ == "__main__":
    unittest.main()
