"""The screen with and without a compositing manager, read from its pixels on
a real X server:

- xfwm4 at its defaults (compositor on, full-screen windows shown directly)
  and picom: after each snip the screen is live again, typed text shows;
- openbox alone, nothing composites: the drag shows the dimmed frozen frame
  (not black), Tarvo Mode leaves the desktop visible with the bird beside
  the pointer, and the perch's corners show what lies behind it;
- a compositor stopped and started while Tarvo runs is followed: Tarvo Mode
  begun over a composited screen leaves it visible once the compositor is
  gone, and a drag after that shows the dimmed frame.

The desktop is one known colour (the root's background), so that black, the
live screen and the dimmed frame tell apart at a glance. Screens are read
with XGetImage of a region, as the courier test reads them."""
import ctypes
import os
import re
import subprocess
import time
import unittest

from courier_test import Screen, perch_box
from human import Hand
from procs import Lines, program_data, stop, wait_until
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
DESKTOP = (0x3a, 0x6e, 0xa5)
DIMMED = tuple(c // 2 for c in DESKTOP)
# A part of the desktop no window of the test covers.
BARE = (1000, 700, 200, 120)
TERM = (100, 100)  # the terminal's corner


# Each with its settings at their defaults (a fresh home), started over
# openbox or taking the screen from it. xfwm4 shows a full-screen opaque
# override-redirect window directly, uncomposited, until it is unmapped.
COMPOSITORS = (
    ("xfwm4", ["xfwm4", "--replace", "--compositor=on"]),
    ("picom", ["picom", "--backend", "xrender"]),
)


def near(a, b, tol=4):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def share(shot, box, colour, tol=4, step=4):
    """The share of the sampled pixels of box (x, y, w, h) that are colour."""
    x, y, w, h = box
    pts = [(px, py) for py in range(y, y + h, step) for px in range(x, x + w, step)]
    return sum(1 for p in pts if near(shot.px(*p), colour, tol)) / len(pts)


class Owner:
    """Whether a compositing manager holds the screen's selection."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XGetSelectionOwner.restype = ctypes.c_ulong
        self.x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x11.XOpenDisplay(display.encode())
        self.atom = self.x11.XInternAtom(self.d, b"_NET_WM_CM_S0", 0)

    def held(self):
        return self.x11.XGetSelectionOwner(self.d, self.atom) != 0

    def close(self):
        self.x11.XCloseDisplay(self.d)


def paint_desktop(display, rgb):
    """The root's background, a pixmap of one colour named where compositors
    look for it (_XROOTPMAP_ID): without it xfwm4 and xcompmgr draw their own
    backdrop. The pixmap outlives this connection."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    vp, ul, ui, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_int
    for name, res, args in (
            ("XDefaultRootWindow", ul, [vp]), ("XDefaultScreen", i, [vp]),
            ("XDefaultDepth", i, [vp, i]), ("XDisplayWidth", i, [vp, i]),
            ("XDisplayHeight", i, [vp, i]), ("XCreatePixmap", ul, [vp, ul, ui, ui, ui]),
            ("XCreateGC", vp, [vp, ul, ul, vp]), ("XSetForeground", i, [vp, vp, ul]),
            ("XFillRectangle", i, [vp, ul, vp, i, i, ui, ui]),
            ("XSetWindowBackgroundPixmap", i, [vp, ul, ul]), ("XClearWindow", i, [vp, ul]),
            ("XInternAtom", ul, [vp, ctypes.c_char_p, i]),
            ("XChangeProperty", i, [vp, ul, ul, ul, i, i, ctypes.c_void_p, i]),
            ("XSetCloseDownMode", i, [vp, i]), ("XCloseDisplay", i, [vp])):
        getattr(x11, name).restype = res
        getattr(x11, name).argtypes = args
    d = x11.XOpenDisplay(display.encode())
    root, scr = x11.XDefaultRootWindow(d), x11.XDefaultScreen(d)
    w, h = x11.XDisplayWidth(d, scr), x11.XDisplayHeight(d, scr)
    pm = x11.XCreatePixmap(d, root, w, h, x11.XDefaultDepth(d, scr))
    gc = x11.XCreateGC(d, pm, 0, None)
    x11.XSetForeground(d, gc, (rgb[0] << 16) | (rgb[1] << 8) | rgb[2])
    x11.XFillRectangle(d, pm, gc, 0, 0, w, h)
    x11.XSetWindowBackgroundPixmap(d, root, pm)
    x11.XClearWindow(d, root)
    pid = ctypes.c_ulong(pm)
    for atom in (b"_XROOTPMAP_ID", b"ESETROOT_PMAP_ID"):
        x11.XChangeProperty(d, root, x11.XInternAtom(d, atom, 0), 20, 32, 0,  # PIXMAP, Replace
                            ctypes.byref(pid), 1)
    x11.XSetCloseDownMode(d, 1)  # RetainPermanent
    x11.XCloseDisplay(d)


class Compositor(unittest.TestCase):
    def setUp(self):
        self.procs = []
        self.displays = []  # closed while their server still runs

    def leave(self):
        """Before the session's server goes: Xlib ends the process when a
        connection it still holds is lost."""
        for p in reversed(self.procs):
            stop(p)
        self.procs = []
        for d in reversed(self.displays):
            d.close()
        self.displays = []

    def owner(self, env):
        o = Owner(env["DISPLAY"])
        self.displays.append(o)
        return o

    def desk(self, env):
        """The known desktop, a terminal on it, and Tarvo."""
        self.env = env
        self.hand = Hand(env)
        # The cuts go to the Coop: nothing is pasted into the terminal the
        # test types in.
        program_data(env, {"seen_welcome": True, "destinations": {"xterm": "never"}})
        paint_desktop(env["DISPLAY"], DESKTOP)
        self.term = self.spawn(["xterm", "-geometry", f"60x16+{TERM[0]}+{TERM[1]}", "-bg", "white",
                                "-fg", "black", "-T", "typing here"])
        self.term_id = wait_until("the terminal", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^typing here$"], env=env,
            capture_output=True, text=True).stdout.split(), 30)[0]
        tarvo = self.spawn([TARVO], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.remove(tarvo)
        self.procs.insert(0, tarvo)  # stopped first
        self.out = Lines(tarvo)
        self.out.wait_for(r"Tarvo web: overlay init complete", 120)
        self.screen = Screen(env["DISPLAY"])
        self.displays.append(self.screen)

    def spawn(self, args, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(args, env=self.env, **kw)
        self.procs.append(p)
        return p

    def term_box(self):
        geo = subprocess.run(["xwininfo", "-id", self.term_id], env=self.env, capture_output=True,
                             text=True, check=True).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", geo).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", geo).group(1))
        w = int(re.search(r"Width:\s+(\d+)", geo).group(1))
        h = int(re.search(r"Height:\s+(\d+)", geo).group(1))
        return x, y, w, h

    def bare(self):
        return self.screen.grab(*BARE)

    def wait_screen(self, what, box, colour, timeout=10):
        def seen():
            return share(self.screen.grab(*box), (box[0], box[1], box[2], box[3]), colour) > 0.95
        try:
            wait_until(what, seen, timeout, 0.05)
        except AssertionError:
            self.fail(f"{what}: the screen shows {self.screen.grab(*box).px(box[0], box[1])}\n" +
                      "\n".join(self.out.seen[-30:]))

    def drag_held(self, n, alt=False):
        """A snip's drag over the terminal, held; the nth snip of the run."""
        x, y, _, _ = self.term_box()
        self.hand.move(x + 40, y + 40)
        if alt:
            subprocess.run(["xdotool", "keydown", "alt", "sleep", "0.05", "mousedown", "1"],
                           env=self.env, check=True)
        else:
            self.hand.press(8)
        self.out.wait_for(r"snip timing: ", 20, nth=n)
        self.hand.move(x + 240, y + 160, duration=0.3)

    def let_go(self, alt=False):
        if alt:
            subprocess.run(["xdotool", "mouseup", "1", "sleep", "0.05", "keyup", "alt"],
                           env=self.env, check=True)
        else:
            self.hand.release(8)

    def test_after_each_snip_the_screen_is_live_under_each_compositor(self):
        for name, command in COMPOSITORS:
            with self.subTest(name):
                self.live_after_snips(name, command)

    def live_after_snips(self, name, command):
        with session() as env:
            try:
                self.env = env
                self.spawn(command)
                owner = self.owner(env)
                wait_until(f"{name}'s compositor", owner.held, 60)
                self.desk(env)
                self.wait_screen("the desktop", BARE, DESKTOP, 30)
                for n, alt in ((1, False), (2, True), (3, False)):
                    self.drag_held(n, alt)
                    self.wait_screen(f"{name}, snip {n}: the dimmed frozen frame", BARE, DIMMED)
                    self.let_go(alt)
                    self.out.wait_for(r"Tarvo ready_overlay_for_flight", 20, nth=n)
                    self.wait_screen(f"{name}, snip {n}: the desktop after the release", BARE, DESKTOP, 1)
                    # Once delivery is over (it hands the keys back), typed
                    # text shows in the terminal within a second.
                    self.out.wait_for(r"Tarvo fly_courier\(", 30, nth=n)
                    x, y, w, h = self.term_box()
                    self.hand.click(x + w // 2, y + h - 30)
                    text = (x + 2, y + 2, min(w, 400) - 4, 40)
                    before = self.screen.grab(*text)
                    self.hand.type(f"echo live{n}")
                    typed = time.time()
                    while True:
                        now = self.screen.grab(*text)
                        if now.differs(before, (text[0], text[1], text[0] + text[2],
                                                text[1] + text[3]), step=1) > 20:
                            break
                        if time.time() - typed > 1.0:
                            self.fail(f"{name}, snip {n}: the typed text did not show within 1 s\n" +
                                      "\n".join(self.out.seen[-30:]))
                        time.sleep(0.03)
                    self.hand.key("ctrl+u")
            finally:
                self.leave()

    def test_with_no_compositor_nothing_of_tarvo_shows_black(self):
        with session() as env:  # openbox alone
            try:
                self.env = env
                self.desk(env)
                self.assertFalse(self.owner(env).held())
                self.wait_screen("the desktop", BARE, DESKTOP, 30)
                # The perch: its corners are the desktop, its bird is drawn.
                box = wait_until("the perch on screen", lambda: perch_box(env), 60)
                x0, y0, x1, y1 = box
                shot = self.screen.grab(x0, y0, x1 - x0, y1 - y0)
                wait_until("the perch's bird", lambda: self.screen.grab(
                    x0, y0, x1 - x0, y1 - y0).count(box, lambda *c: not near(c, DESKTOP)) > 100, 60)
                shot = self.screen.grab(x0, y0, x1 - x0, y1 - y0)
                for cx, cy in ((x0, y0), (x1 - 1, y0), (x0, y1 - 1), (x1 - 1, y1 - 1)):
                    self.assertTrue(near(shot.px(cx, cy), DESKTOP),
                                    f"the perch's corner ({cx}, {cy}) is {shot.px(cx, cy)}")
                self.assertLess(share(shot, (x0, y0, x1 - x0, y1 - y0), (0, 0, 0), step=2), 0.05,
                                "the perch is a black block")

                # The drag: the dimmed frame outside the box, the frame inside.
                self.drag_held(1)
                self.wait_screen("the dimmed frozen frame", BARE, DIMMED)
                x, y, _, _ = self.term_box()
                inside = (x + 80, y + 80, 100, 40)
                self.assertGreater(share(self.screen.grab(*inside), inside, (255, 255, 255)), 0.9,
                                   "the selection does not show the frame as it was")
                self.let_go()
                self.out.wait_for(r"Tarvo ready_overlay_for_flight", 20)
                self.wait_screen("the desktop after the snip", BARE, DESKTOP, 5)

                # Tarvo Mode: the desktop stays, the bird flies beside the pointer.
                self.hand.move(900, 500)
                self.hand.key("ctrl+space")
                self.out.wait_for(r"Tarvo follow_start\(summon\)", 20)
                self.hand.move(800, 450, duration=0.4)
                around = (700, 330, 260, 240)
                wait_until("the bird beside the pointer", lambda: share(
                    self.screen.grab(*around), around, DESKTOP, step=2) < 0.995, 20)
                self.assertGreater(share(self.bare(), BARE, DESKTOP), 0.95,
                                   "Tarvo Mode covers the desktop")
                self.assertLess(share(self.screen.grab(*around), around, (0, 0, 0), step=2), 0.05,
                                "the bird is a black box")
                self.hand.key("ctrl+space")
                self.out.wait_for(r"Tarvo follow_stop", 20)
            finally:
                self.leave()

    def test_a_compositor_stopped_and_started_live_is_followed(self):
        with session() as env:
            try:
                self.env = env
                cm = self.spawn(["xcompmgr"])
                owner = self.owner(env)
                wait_until("xcompmgr", owner.held, 30)
                self.desk(env)
                self.wait_screen("the desktop", BARE, DESKTOP, 30)
                # Tarvo Mode over a composited screen, then the compositor goes.
                self.hand.move(900, 500)
                self.hand.key("ctrl+space")
                self.out.wait_for(r"Tarvo follow_start\(summon\)", 20)
                stop(cm)
                self.procs.remove(cm)
                self.out.wait_for(r"Tarvo: no compositing manager", 20)
                self.wait_screen("Tarvo Mode with the compositor gone", BARE, DESKTOP)
                self.hand.key("ctrl+space")
                self.out.wait_for(r"Tarvo follow_stop", 20)
                self.drag_held(1)
                self.wait_screen("the dimmed frozen frame", BARE, DIMMED)
                self.let_go()
                self.out.wait_for(r"Tarvo ready_overlay_for_flight", 20)
                # And back: the next drag is drawn as over a composited screen.
                self.spawn(["xcompmgr"])
                self.out.wait_for(r"Tarvo: a compositing manager draws the screen", 20)
                self.wait_screen("the desktop", BARE, DESKTOP, 10)
                self.drag_held(2)
                self.wait_screen("the dimmed frozen frame, composited", BARE, DIMMED)
                self.let_go()
                self.out.wait_for(r"Tarvo ready_overlay_for_flight", 20, nth=2)
                self.wait_screen("the desktop after the snip", BARE, DESKTOP, 5)
            finally:
                self.leave()


if __name__ == "__main__":
    unittest.main()
