"""The full-screen and window hotkeys on a real X server (Xvfb + openbox +
xcompmgr): the picture is pasted into a paste target of ours, the window the
user came from, at the always tier."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from apps import PasteTarget, coop_waiting, cut, find_window
from human import Hand
from procs import Lines, pixels, run, stop, wait_until
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
DISPLAY_EXE = os.path.basename(os.path.realpath(shutil.which("display")))
# Where to keep the delivered pictures for a look, when set.
KEEP = os.environ.get("HOTKEY_SNIPS_KEEP")


class HotkeySnips(unittest.TestCase):
    def start(self, width, height):
        """A session of its own with the paste target in front and the program
        running. Answers the environment, the target's lines, the program's
        lines and its data folder."""
        xs = session(width, height, compositor=True)
        env = dict(xs.__enter__())
        self.addCleanup(xs.__exit__, None, None, None)
        data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True, "destinations": {"paste_target": "always"}}, f)
        self.target = PasteTarget(env)
        self.addCleanup(self.target.close)
        target_lines = self.target.lines
        self.hand = Hand(env)
        tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stop, tarvo)
        out = Lines(tarvo)
        out.wait_for(r"Tarvo web: overlay init complete", 30)
        return env, target_lines, out, data

    def activate_target(self, env):
        self.target.focus()

    def delivered(self, target_lines, out, data, name, nth=1):
        """The nth pasted picture's size, and the stored copy of it."""
        m = target_lines.wait_for(r"^IMAGE image/png \d+ (\d+)x(\d+)", nth=nth)
        out.wait_for(r"Coop: snip enqueued", nth=nth)
        entry = coop_waiting(data)[-1]
        if KEEP:
            os.makedirs(KEEP, exist_ok=True)
            shutil.copy(entry["image_path"], os.path.join(KEEP, name + ".png"))
        return (int(m.group(1)), int(m.group(2))), entry

    def scene(self, env):
        """A picture viewer of another program, framed by the window manager.
        Answers its frame's rectangle on screen and a folder for files."""
        tmp = tempfile.mkdtemp(prefix="tarvo-hotkey-")
        self.addCleanup(shutil.rmtree, tmp, True)
        scene = os.path.join(tmp, "scene.png")
        run(env, "convert", "-size", "600x400", "gradient:red-blue", "-depth", "8", scene)
        viewer = subprocess.Popen(["display", "-title", "scene", "-geometry", "+100+150", scene],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
        self.addCleanup(stop, viewer)
        wid = str(find_window(env, "^scene$"))

        def frame():
            # The window manager's frame, once it has placed the window.
            ext = run(env, "xprop", "-id", wid, "_NET_FRAME_EXTENTS")
            m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", ext)
            if not m:
                return None
            info = run(env, "xwininfo", "-id", wid)
            vals = {k.strip(): v.strip() for k, v in
                    (l.split(":", 1) for l in info.splitlines() if ":" in l)}
            if "IsViewable" not in vals.get("Map State", ""):
                return None
            left, right, top, bottom = map(int, m.groups())
            cx, cy = int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])
            return (cx - left, cy - top, int(vals["Width"]) + left + right,
                    int(vals["Height"]) + top + bottom, left + right + top + bottom)

        fx, fy, fw, fh, border = wait_until("the scene's frame", frame, timeout=10)
        self.assertGreater(border, 0, "openbox drew no frame")
        time.sleep(0.5)
        return (fx, fy, fw, fh), tmp

    def test_window_hotkey_takes_the_window_under_the_pointer_with_its_frame(self):
        env, target_lines, out, data = self.start(1920, 1080)
        (fx, fy, fw, fh), tmp = self.scene(env)
        # The paste target has the focus; the pointer is over the scene.
        self.activate_target(env)
        self.hand.move(fx + fw // 2, fy + fh // 2)
        screen = os.path.join(tmp, "screen.png")
        run(env, "import", "-window", "root", screen)
        self.hand.key("ctrl+alt+w")
        size, entry = self.delivered(target_lines, out, data, "window")
        self.assertEqual(size, (fw, fh))
        self.assertEqual((entry["source"], entry["target"], entry["method"], entry["outcome"]),
                         (DISPLAY_EXE, "paste_target", "window", "delivered"))
        # The picture is the window as it stood on screen, frame and all.
        points = [(0, 0), (fw - 1, 0), (fw // 2, fh // 2), (fw - 1, fh - 1), (3, fh - 4)]
        got = pixels(entry["image_path"], points)
        want = pixels(screen, [(fx + x, fy + y) for x, y in points])
        for p, g, w in zip(points, got, want):
            self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(g, w)), (p, g, w))
        self.assertNotIn("Tarvo window snip:", "\n".join(out.seen))

    def test_window_hotkey_follows_a_new_keyboard_map(self):
        env, target_lines, out, data = self.start(1920, 1080)
        (fx, fy, fw, fh), tmp = self.scene(env)
        self.activate_target(env)
        out.drain()  # what start-up said
        run(env, "setxkbmap", "us", "-variant", "dvorak")
        out.wait("Tarvo: hotkeys grabbed again for the new keyboard map (5 of 5)")
        # The key that made W before now makes a comma: over the paste target
        # it is no window snip.
        tx, ty, tw, th = self.target.geometry()
        self.hand.move(tx + tw // 2, ty + th // 2)
        self.hand.key("ctrl+alt+comma")
        # The key that makes W now, over the scene.
        self.hand.move(fx + fw // 2, fy + fh // 2)
        self.hand.key("ctrl+alt+w")
        size, entry = self.delivered(target_lines, out, data, "window-dvorak")
        self.assertEqual(size, (fw, fh))
        self.assertEqual(entry["method"], "window")

    def window_hotkey_during_a_flight(self, after_the_paste):
        env, target_lines, out, data = self.start(1920, 1080)
        (fx, fy, fw, fh), _ = self.scene(env)
        self.activate_target(env)
        # Right after a cut the overlay still lies over the whole screen for
        # the courier's flight, click-through: the pointer finds the window
        # below it, and so must the window snip.
        cut(self.hand, out, (fx + 50, fy + 60), (fx + 250, fy + 210))
        out.wait_for(r"Tarvo ready_overlay_for_flight")
        if after_the_paste:
            target_lines.wait_for(r"^IMAGE ")
            out.wait_for(r"Tarvo fly_courier")
            self.assertFalse([l for l in out.seen if "park_overlay(park-after-flight)" in l])
        self.hand.key("ctrl+alt+w")
        snipped, _ = self.delivered(target_lines, out, data, "cut")
        self.assertEqual(snipped, (200, 150))
        size, entry = self.delivered(target_lines, out, data, "window-after-cut", nth=2)
        self.assertEqual(size, (fw, fh))
        self.assertEqual(entry["source"], DISPLAY_EXE)
        # The overlay was parked only after that.
        park = out.wait_for(r"Tarvo park_overlay\(park-after-flight\)")
        second = out.wait_for(r"Coop: snip enqueued", nth=2)
        self.assertGreater(out.seen.index(park.string), out.seen.index(second.string))

    def test_window_hotkey_sees_through_the_overlay_during_a_flight(self):
        self.window_hotkey_during_a_flight(after_the_paste=True)

    def test_window_hotkey_pressed_as_the_cut_is_pasted(self):
        self.window_hotkey_during_a_flight(after_the_paste=False)

    def test_full_screen_hotkey_shrinks_a_4k_screen_to_2200(self):
        env, target_lines, out, data = self.start(3840, 2160)
        self.activate_target(env)
        tmp = tempfile.mkdtemp(prefix="tarvo-hotkey-")
        self.addCleanup(shutil.rmtree, tmp, True)
        screen = os.path.join(tmp, "screen.png")
        run(env, "import", "-window", "root", screen)
        self.hand.key("ctrl+shift+space")
        size, entry = self.delivered(target_lines, out, data, "full-screen")
        self.assertEqual(size, (2200, 1237))
        self.assertEqual((entry["source"], entry["target"], entry["method"], entry["outcome"]),
                         (None, "paste_target", "fullscreen", "delivered"))
        # The screen, shrunk: the desktop and the middle of the paste target's
        # window (its client is 400x300 at (1200, 100)).
        scale = 2200 / 3840
        points = [(100, 100), (2100, 1200), (int(1400 * scale), int(250 * scale))]
        got = pixels(entry["image_path"], points)
        want = pixels(screen, [(round(x / scale), round(y / scale)) for x, y in points])
        for p, g, w in zip(points, got, want):
            self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(g, w)), (p, g, w))
        self.assertNotEqual(got[0], got[2])  # the window is there, not only desktop


if __name__ == "__main__":
    unittest.main(verbosity=2)
