"""Tarvo on the desktops Debian ships, as a user meets each: an xterm that
keeps printing, mousepad and a plain blue xterm behind the perch, on a
desktop of its own. Each desktop is one session, and its checks run in order
in it:

  1. the perch's corners show the window behind it;
  2. a second start brings the hub up drawn, in front and with the keys
     (Esc puts it away again), and
  3. so does the perch menu's "Open the hub";
  4. Tarvo Mode leaves the desktop as it was, with the bird beside the
     pointer;
  5. three snips (side button, Alt+drag, side button): while the button is
     held the screen shows the frozen frame dimmed (not black, not the live
     screen), and
  6. one second after each release the screen is live again (the printing
     goes on, typed text shows).

Everything is read from the screen's pixels and the X server, as another
program sees them. Run one desktop by hand:
    TARVO_BUILD_DIR=build PYTHONPATH=tests/e2e python3 tests/e2e/desktops_test.py Mutter
"""
import os
import re
import subprocess
import time
import unittest

from apps import BIRD, Editor, find_perch, find_window, popups, until
from human import Hand
from procs import Lines, program_data, run, stop, wait_until
from xscreen import Screen
from shell_test import tray_icon
from xsession import session, wm_log

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
SHOTS = os.path.join(BUILD, "tests", "e2e")

ROW = 26  # a perch menu row is about this tall


def inside(p, box):
    x, y, w, h = box
    return x <= p[0] < x + w and y <= p[1] < y + h


def near(a, b, tol):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def dimmed(got, was):
    """Whether `got` is `was` darkened to about half, as the frozen frame
    is dimmed: not the live colour, not black."""
    return all(0.3 * w - 8 <= g <= 0.7 * w + 8 for g, w in zip(got, was)) and max(got) >= 30


class Picture:
    """A box of the screen as another program reads it."""

    def __init__(self, screen, box):
        self.box = box
        self.w, self.h, self.rgb = screen.rgb(box)

    def px(self, x, y):
        """The colour at screen point (x, y), which lies in the box."""
        i = ((y - self.box[1]) * self.w + (x - self.box[0])) * 3
        return tuple(self.rgb[i:i + 3])


def changed(a, b, box, skip=(), step=4, tol=24):
    """How many points of box (x, y, w, h), every `step` pixels each way and
    outside the boxes in skip, differ between two whole-screen pictures."""
    x0, y0, w, h = box
    n = 0
    for y in range(y0, y0 + h, step):
        for x in range(x0, x0 + w, step):
            if any(inside((x, y), s) for s in skip):
                continue
            if not near(a.px(x, y), b.px(x, y), tol):
                n += 1
    return n


class DesktopChecks:
    """The checks, shared by every desktop; a subclass names its session."""
    SESSION = {}
    TRAY = False  # a tray host, and the tray icon on
    snips = None  # per snip: (what the drag showed, what the screen did after)

    @classmethod
    def setUpClass(cls):
        cls.ctx = session(**cls.SESSION)
        env = cls.env = cls.ctx.__enter__()
        try:
            cls._start(env)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start(cls, env):
        cls.procs = []
        cls.editor = None
        cls.data = program_data(env, {"seen_welcome": True, "tray_icon": cls.TRAY})
        if cls.TRAY:
            cls._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                        "--width", "64", "--heighttype", "pixel", "--height", "32",
                        "--expand", "false"])
        cls.hand = Hand(env)
        cls.screen = Screen(env["DISPLAY"])
        cls.full = (0, 0, 1920, 1080)
        cls.tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        cls.out = Lines(cls.tarvo.stdout)
        cls.out.wait_for(r"Tarvo web: overlay init complete", 60)
        # The program first: a tiling manager gives the later windows the
        # columns to its right, the blue one last, under the perch.
        cls.printer = cls._spawn(
            ["xterm", "-title", "printer", "-geometry", "60x24+40+40", "-bg", "#e8d8a0", "-fg",
             "black", "-e", "sh", "-c", 'i=0; while :; do i=$((i+1)); echo "line $i"; sleep 0.1; done'])
        cls.printer_win = find_window(env, "^printer$", 30)
        cls.editor = Editor(env, "mousepad", "")
        cls._spawn(["xterm", "-title", "backdrop", "-geometry", "70x50-0+200", "-bg", "#3366aa",
                    "-fg", "#3366aa", "-cr", "#3366aa", "-e", "sleep", "100000"])
        cls.backdrop_win = find_window(env, "^backdrop$", 30)
        _xdo(env, "windowmove", cls.editor.window, 60, 480)
        _xdo(env, "windowsize", cls.editor.window, 700, 420)
        cls.perch = popups(env)[find_perch(env)]

    @classmethod
    def _spawn(cls, args):
        p = subprocess.Popen(args, env=cls.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        cls.procs.append(p)
        return p

    @classmethod
    def tearDownClass(cls):
        for p in getattr(cls, "procs", []):
            if p.poll() is None:
                p.kill()
                p.wait(10)
        if getattr(cls, "editor", None) is not None:
            cls.editor.close()
        if getattr(cls, "tarvo", None) is not None:
            stop(cls.tarvo)
        if getattr(cls, "screen", None) is not None:
            cls.screen.close()
        cls.ctx.__exit__(None, None, None)

    # ---- helpers ----

    def shot(self):
        return Picture(self.screen, self.full)

    def keep(self, name):
        """The screen, kept beside the build for a failure's message."""
        path = os.path.join(SHOTS, f"desktop-{type(self).__name__.lower()}-{name}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=60)
        return path

    def rect(self, window):
        """The window's own area on the screen, its frame left out (xdotool's
        geometry is off by the frame on some managers)."""
        info = run(self.env, "xwininfo", "-id", str(window))
        v = {k: int(re.search(rf"{k}:\s+(-?\d+)", info).group(1))
             for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return (v["Absolute upper-left X"], v["Absolute upper-left Y"], v["Width"], v["Height"])

    def backdrop_points(self, avoid):
        """Points of the blue xterm clear of the perch and of `avoid`."""
        x, y, w, h = self.rect(self.backdrop_win)
        pts = [(x + w * i // 6, y + h * j // 8) for i in range(1, 6) for j in range(2, 8)]
        return [p for p in pts if not inside(p, self.perch_box()) and not inside(p, avoid)]

    def perch_box(self):
        w, h, x, y = self.perch
        return (x - 8, y - 8, w + 16, h + 16)

    def focus_editor(self):
        """A click into the editor, as a hand gives it the keys."""
        x, y, w, h = self.rect(self.editor.window)
        self.hand.click(x + w // 2, y + h - 30)
        wait_until("the editor active", lambda: active_window(self.env) == self.editor.window, 15)

    def printing(self, timeout):
        """Whether the printing xterm changes on screen within `timeout` s."""
        box = self.rect(self.printer_win)
        first = self.screen.rgb(box)
        deadline = time.time() + timeout
        while time.time() < deadline:
            time.sleep(0.15)
            if self.screen.rgb(box) != first:
                return True
        return False

    def typed_shows(self, text, timeout=10):
        box = self.rect(self.editor.window)
        before = Picture(self.screen, box)
        self.hand.type(text)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if changed(before, Picture(self.screen, box), box, step=2) > 40:
                return True
            time.sleep(0.15)
        return False

    def hub(self, timeout=20):
        """The hub's window id once it is managed (None when it is not in
        `timeout` seconds)."""
        def look():
            for line in run(self.env, "wmctrl", "-l").splitlines():
                parts = line.split(None, 3)
                if len(parts) == 4 and parts[3] == "Tarvo":
                    return int(parts[0], 16)
            return None
        if timeout == 0:
            return look()
        return wait_until("the hub window", look, timeout)

    def assert_hub_up(self, hub, what):
        """The hub on screen in front, its page drawn, and the keys in it."""
        try:
            until(f"{what}: the hub active", lambda: active_window(self.env), lambda a: a == hub, 15)
            until(f"{what}: the keys in the hub", lambda: self.focused(), lambda f: f == hub, 10)
            until(f"{what}: the hub's page drawn", lambda: self.drawn(hub), bool, 20, 0.25)
        except AssertionError as e:
            raise AssertionError(f"{e}; {self.keep(what.replace(' ', '-'))}") from None

    def focused(self):
        """The toplevel holding the keyboard focus."""
        return int(run(self.env, "xdotool", "getwindowfocus").split()[0])

    def drawn(self, hub):
        """Whether the hub's rectangle shows its page: the paper background
        with dark text on it, not a blank or grey tile."""
        x, y, w, h = self.rect(hub)
        # Only its part on the screen (reading past the edge is an X error);
        # none while the window manager has yet to place it.
        x0, y0, x1, y1 = max(0, x), max(0, y), min(1920, x + w), min(1080, y + h)
        if x1 - x0 < 100 or y1 - y0 < 100:
            return False
        box = (x0, y0, x1 - x0, y1 - y0)
        p = Picture(self.screen, box)
        pts = [(i, j) for j in range(box[1], box[1] + box[3], 3)
               for i in range(box[0], box[0] + box[2], 3)]
        colours = [p.px(*q) for q in pts]
        paper = sum(1 for c in colours if near(c, (244, 239, 227), 14))
        ink = sum(1 for c in colours if max(c) < 110)
        return paper > len(pts) // 3 and ink > 40

    def wm_state(self, window):
        out = run(self.env, "xprop", "-id", str(window), "WM_STATE")
        m = re.search(r"window state: (\w+)", out)
        return m.group(1) if m else ""

    # ---- the checks, in order ----

    def test_1_the_perch_corners_show_what_is_behind_it(self):
        w, h, x, y = self.perch
        # Each corner against the same column just above or below the perch:
        # the xterm behind it (and its frame's border) runs top to bottom.
        pairs = [((cx, cy), (cx, ry)) for cx in (x + 2, x + w - 5)
                 for cy, ry in ((y + 2, y - 12), (y + h - 3, y + h + 12))]
        got = [(self.screen.pixel(*c), self.screen.pixel(*r)) for c, r in pairs]
        if not all(max(r) > 40 for _, r in got):
            self.fail(f"nothing but black behind the perch at {(x, y, w, h)}: {got}; "
                      f"{self.keep('perch')}")
        if not all(near(c, r, 24) for c, r in got):
            self.fail(f"the perch's corners read {[c for c, _ in got]} where the xterm behind "
                      f"it shows {[r for _, r in got]}; {self.keep('perch')}")

    def test_2_a_second_start_brings_the_hub_up_drawn_in_front_with_the_keys(self):
        self.focus_editor()
        second = subprocess.run([TARVO], env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        hub = self.hub()
        self.assert_hub_up(hub, "second start")
        # The keys reach its page: Esc puts it away (where the window manager
        # minimizes at all).
        self.hand.key("Escape")
        if self.SESSION.get("wm") != "i3":
            until("Esc to put the hub away", lambda: self.wm_state(hub), lambda s: s == "Iconic", 10)

    def test_3_the_perch_menu_brings_the_hub_up_with_the_keys(self):
        hub = self.hub()
        self.focus_editor()
        self.hand.move(*BIRD)
        before = set(popups(self.env))
        self.hand.click(button=3)
        menu = wait_until("the perch menu",
                          lambda: {k: v for k, v in popups(self.env).items() if k not in before}, 10)
        w, h, x, y = next(iter(menu.values()))
        # Three rows, a separator a third of a row tall, then "Open the hub".
        row_h = (h - 8) / (8 + 1 / 3)
        self.hand.click(x + w // 2, int(y + 4 + row_h * (3 + 1 / 3 + 0.5)))
        self.assert_hub_up(hub, "perch menu")
        self.hand.key("Escape")

    def test_4_tarvo_mode_leaves_the_desktop_visible_with_the_bird_beside_the_pointer(self):
        x, y, w, h = self.rect(self.backdrop_win)
        at = (x + w // 3, y + h // 3)
        self.hand.move(*at)
        before = self.shot()
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_start\(summon\)", 20)
        beside = (at[0] - 60, at[1] - 110, 360, 170)  # the bird and its pill
        # What changes by itself: the printer, the editor's caret, the perch,
        # and the title bars, with the focus.
        def framed(r):
            return (r[0] - 12, r[1] - 48, r[2] + 24, r[3] + 60)
        bx, by, bw, _ = self.rect(self.backdrop_win)
        skip = [beside, framed(self.rect(self.printer_win)), framed(self.rect(self.editor.window)),
                (bx - 12, by - 48, bw + 24, 48), self.perch_box()]
        if hub := self.hub(timeout=0):
            skip.append(framed(self.rect(hub)))  # a tile of its own on i3
        last = {}

        def bird_only():
            s = last["shot"] = self.shot()
            return changed(before, s, beside) > 25 and changed(before, s, self.full, skip) < 30
        try:
            wait_until("the desktop with the bird beside the pointer", bird_only, 10, 0.2)
        except AssertionError:
            s = last["shot"]
            raise AssertionError(
                f"bird: {changed(before, s, beside)} points changed beside the pointer, "
                f"{changed(before, s, self.full, skip)} elsewhere; {self.keep('tarvo-mode')}")
        finally:
            self.hand.key("ctrl+space")
            self.out.wait_for(r"Tarvo follow_stop", 20)

    def test_5_a_drag_shows_the_frozen_frame_dimmed(self):
        type(self).snips = []
        ex, ey, ew, eh = self.rect(self.editor.window)
        cut = (ex + ew // 4, ey + eh // 4, ew // 3, eh // 3)
        a, b = (cut[0], cut[1]), (cut[0] + cut[2], cut[1] + cut[3])
        for n, (button, mods) in enumerate([(8, ""), (1, "alt"), (8, "")], 1):
            self.focus_editor()
            points = self.backdrop_points(cut)
            live = self.shot()
            self.hand.move(*a)
            if mods:
                self.hand.keydown(mods)
            self.hand.press(button)
            self.out.wait_for(r"snip timing: ", 20, nth=n)
            self.hand.move(*b, duration=0.3)
            # The frame is up once the blue reads dimmed; it must stay so, and
            # the printing xterm must not move under it.
            try:
                wait_until("the dimmed frame", lambda: all(
                    dimmed(self.screen.pixel(*p), live.px(*p)) for p in points), 5, 0.05)
                box = self.rect(self.printer_win)
                first = self.screen.rgb(box)
                time.sleep(0.5)
                frozen = self.screen.rgb(box) == first
                drag = "dimmed frozen frame" if frozen else "dimmed but live"
            except AssertionError:
                got = [self.screen.pixel(*p) for p in points[:3]]
                was = [live.px(*p) for p in points[:3]]
                drag = f"no dimmed frame: {got} where the screen had {was}; {self.keep(f'drag{n}')}"
            self.hand.finish_drag(button, mods)
            released = time.time()
            self.out.wait_for(r"Tarvo cropped \d+x\d+", 20, nth=n)
            time.sleep(max(0.0, released + 1.0 - time.time()))
            after = []
            if not self.printing(3):
                after.append("the printing xterm stands still")
            self.focus_editor()
            if not self.typed_shows(f"snip {n} ok "):
                after.append("typed text does not show")
            if after:
                after.append(self.keep(f"after{n}"))
            self.snips.append((drag, "; ".join(after) or "live"))
        drags = [d for d, _ in self.snips]
        self.assertEqual(drags, ["dimmed frozen frame"] * 3)

    def test_6_the_screen_is_live_a_second_after_each_release(self):
        self.assertTrue(self.snips, "the snips did not run")
        self.assertEqual([a for _, a in self.snips], ["live"] * 3)


def active_window(env):
    """The window the root's _NET_ACTIVE_WINDOW names first (xfwm4 gives
    two values), 0 for none."""
    out = run(env, "xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW")
    m = re.search(r"# (0x[0-9a-f]+)", out)
    return int(m.group(1), 16) if m else 0


def _xdo(env, *args):
    subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, timeout=20)


class Openbox(DesktopChecks, unittest.TestCase):
    """openbox alone: no compositing manager at all."""
    SESSION = dict(wm="openbox")


class Xfwm4(DesktopChecks, unittest.TestCase):
    """Xfce's window manager at its defaults: compositing on, full-screen
    windows unredirected."""
    SESSION = dict(wm="xfwm4")


class Mutter(DesktopChecks, unittest.TestCase):
    """GNOME's on X11, which refuses an activation without a real time."""
    SESSION = dict(wm="mutter")
    TRAY = True

    def test_7_a_tray_click_brings_the_hub_up_with_the_keys(self):
        icon = wait_until("the tray icon", lambda: tray_icon(self.env), 20)
        hub = self.hub()
        self.focus_editor()
        self.hand.click(*icon)
        self.assert_hub_up(hub, "tray click")
        self.hand.key("Escape")

    def test_8_every_activation_carried_a_real_time(self):
        # Mutter names each activation sent with CurrentTime in its log.
        self.assertNotIn("timestamp of 0", wm_log(self.env))


class Kwin(DesktopChecks, unittest.TestCase):
    """KDE Plasma's on X11."""
    SESSION = dict(wm="kwin")


class I3(DesktopChecks, unittest.TestCase):
    """A tiling manager that never iconifies, with no compositor."""
    SESSION = dict(wm="i3")


if __name__ == "__main__":
    unittest.main(verbosity=2)
