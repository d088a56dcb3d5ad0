"""The perch and the hub as the desktop has the screen, on a real X server
(Xvfb + openbox + xcompmgr): a resolution change re-docks the perch on the
new edge; a click on the perch's empty part reaches the window beneath; and
at 3840x2160 a desktop scaled by its font resolution (Xft.dpi 192, no
GDK_SCALE) gets the windows GDK_SCALE=2 gets, with the drawer's rounds and
Go inside the perch.

GEOMETRY_SHOTS=<folder> keeps the screenshots for a look."""
import os
import re
import subprocess
import sys
import time
import unittest

from apps import find_perch, popups
from coop_fixture import write_coop
from human import Hand
from procs import Lines, program_data, run, stop, wait_until
from xscreen import Screen
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
SHOTS = os.environ.get("GEOMETRY_SHOTS")
RED = (217, 79, 61)
PAPER = (255, 253, 248)
BLUE = (40, 140, 220)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def geometry(env, wid):
    info = run(env, "xwininfo", "-id", wid)
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    return (field("Width"), field("Height"), field("Absolute upper-left X"),
            field("Absolute upper-left Y"))


def shot(env, box, name):
    """The screen's rgb bytes inside box (x, y, w, h), read from the server."""
    root = Screen(env["DISPLAY"])
    try:
        w, h, rgb = root.rgb(box)
    finally:
        root.close()
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["convert", "-size", f"{w}x{h}", "-depth", "8", "rgb:-",
                        os.path.join(SHOTS, name + ".png")], input=rgb, check=True)
    return w, h, rgb


def points(pic, colour, tol):
    w, _, rgb = pic
    out = []
    for i in range(0, len(rgb) - 2, 3):
        if all(abs(rgb[i + k] - colour[k]) <= tol for k in range(3)):
            out.append(((i // 3) % w, (i // 3) // w))
    return out


def start(test, env):
    tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
    test.addCleanup(stop, tarvo)
    out = Lines(tarvo)
    out.wait_for(r"Tarvo web: overlay init complete", 90)
    return out


def xterm(test, env, title, geometry):
    p = subprocess.Popen(["xterm", "-T", title, "-geometry", geometry], env=env)
    test.addCleanup(stop, p)
    return run(env, "xdotool", "search", "--sync", "--name", f"^{title}$").split()[0]


def active(env):
    return int(run(env, "xprop", "-root", "_NET_ACTIVE_WINDOW").split()[-1], 16)


class ScreenChanges(unittest.TestCase):
    def setUp(self):
        ctx = session(compositor=True)
        self.env = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        program_data(self.env, {"seen_welcome": True})
        self.hand = Hand(self.env)

    def test_a_resolution_change_re_docks_the_perch_on_the_new_edge(self):
        env = self.env
        self.hand.move(300, 300)
        start(self, env)
        wid = find_perch(env, (96, 170, 1824, 584), 30)
        run(env, "xrandr", "--newmode", "1600x900", "0", "1600", "0", "0", "0", "900", "0", "0", "0")
        run(env, "xrandr", "--addmode", "screen", "1600x900")
        # Right edge, lower third: the 96x170 perch at 1600 - 96, 600 + 34 - 170.
        for mode, at in (("1600x900", (1504, 464)), ("1920x1080", (1824, 584))):
            t0 = time.time()
            run(env, "xrandr", "--output", "screen", "--mode", mode)
            wait_until(f"the perch docked at {mode}", lambda: geometry(env, wid) == (96, 170, *at),
                       10, 0.05)
            print(f"\nre-docked {time.time() - t0:.2f} s after the change to {mode} (load {load()})")

    def test_a_click_on_the_empty_part_above_the_bird_reaches_the_window_beneath(self):
        env = self.env
        # One xterm under the perch's right edge, another one in front.
        beneath = xterm(self, env, "Beneath", "60x40+1600+350")
        front = xterm(self, env, "Front", "60x20+100+100")
        run(env, "xdotool", "windowactivate", "--sync", front)
        self.hand.move(300, 300)
        start(self, env)
        wid = find_perch(env, (96, 170, 1824, 584), 30)
        wait_until("the front xterm active", lambda: active(env) == int(front), 10)
        time.sleep(1.0)  # the page has drawn the bird and told where it is
        # 30 px above the bird zone (which starts 102 px down the perch).
        self.hand.click(1872, 584 + 60)
        wait_until("the xterm beneath active", lambda: active(env) == int(beneath), 10)
        # The bird itself still takes its click: the drawer opens.
        self.hand.click(1872, 584 + 140)
        wait_until("the open drawer", lambda: geometry(env, wid)[0] == 272, 10)


# The 4K screen in both ways of scaling it by 2.
SCALES = {
    "Xft.dpi 192": ({}, "Xft.dpi: 192\n"),
    "GDK_SCALE=2": ({"GDK_SCALE": "2"}, None),
}


class FourK(unittest.TestCase):
    def measure(self, name):
        """Geometry of the perch (closed and open), the hub and the welcome
        card in one 3840x2160 session scaled as `name` says; checks the open
        drawer shows its rounds and a Go inside the window."""
        extra, resources = SCALES[name]
        with session(width=3840, height=2160, compositor=True) as env:
            env = dict(env, **extra)
            if resources:
                subprocess.run(["xrdb", "-merge"], input=resources, text=True, env=env, check=True)
            write_coop(env, 3, BLUE, {"seen_welcome": False})
            hand = Hand(env)
            hand.move(600, 600)
            out = start(self, env)
            # 2 x (96 x 170) at the right edge, on the lower third line:
            # 1440 + 68 - 340.
            wid = find_perch(env, (192, 340, 3648, 1168), 60)
            welcome = run(env, "xdotool", "search", "--sync", "--name", "^Meet Tarvo$").split()[0]
            hub = wait_until("the hub window", lambda: [
                l.split()[0] for l in run(env, "wmctrl", "-l").splitlines()
                if l.split(None, 3)[3:] == ["Tarvo"]], 30)[0]
            got = {"perch": geometry(env, wid), "welcome": geometry(env, welcome)[:2]}
            run(env, "wmctrl", "-ia", hub)
            wait_until("the hub restored", lambda: geometry(env, hub)[0] > 1, 20)
            got["hub"] = geometry(env, hub)[:2]
            if SHOTS:
                time.sleep(3)
                shot(env, geometry(env, hub)[2:] + geometry(env, hub)[:2], f"{name}-hub")

            hand.click(3648 + 96, 1168 + 340 - 60)  # the bird
            def drawer():
                g = geometry(env, wid)
                if g[0] != 544 or g[1] <= 340:
                    return None
                w, h, x, y = g
                pic = shot(env, (x, y, w, h - 136), f"{name}-drawer")
                reds = points(pic, RED, 25)
                thumbs = points(pic, BLUE, 20)
                # The Go of round #1 lies on the drawer's right, inside it.
                go = [p for p in reds if p[0] > w // 2]
                return (g, len(thumbs)) if go and thumbs else None
            g, thumbs = wait_until("the drawer with its rounds and Go", drawer, 30, 0.3)
            got["drawer"] = g
            self.assertGreater(thumbs, 3 * 1000)  # three thumbnails' worth of picture
            print(f"\n{name}: {got} (load {load()})")
            return got

    def test_xft_dpi_192_gives_the_windows_gdk_scale_2_gives(self):
        by_dpi = self.measure("Xft.dpi 192")
        by_gdk = self.measure("GDK_SCALE=2")
        # The drawer's height is what its page asks for, which follows the
        # rendered text by a pixel or two; its width and the edge it grows
        # from do not.
        dpi_drawer, gdk_drawer = by_dpi.pop("drawer"), by_gdk.pop("drawer")
        self.assertEqual(by_dpi, by_gdk)
        self.assertEqual((dpi_drawer[0], dpi_drawer[2], dpi_drawer[1] + dpi_drawer[3]),
                         (gdk_drawer[0], gdk_drawer[2], gdk_drawer[1] + gdk_drawer[3]))
        self.assertLess(abs(dpi_drawer[1] - gdk_drawer[1]), 12)
        self.assertEqual(by_dpi["welcome"], (840, 1400))
        self.assertEqual(by_dpi["hub"], (1760, 1120))


if __name__ == "__main__":
    unittest.main(verbosity=2)
