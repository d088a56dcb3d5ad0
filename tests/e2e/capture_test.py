"""A real trigger drag on a real X server (Xvfb + openbox + xcompmgr): the
monitor freezes under the overlay, the selection follows the drag, and the
release cuts the dragged rectangle from the frozen frame and hands it on."""
import ctypes
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from apps import activate, coop_waiting, find_window
from human import Hand
from procs import Lines, pixels, run, stop, wait_until
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
DISPLAY_EXE = os.path.basename(os.path.realpath(shutil.which("display")))


def under_pointer(env):
    """The top-level window the pointer is over, as X picks it for input (an
    empty input shape lets the pointer through)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(env["DISPLAY"].encode())
    try:
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        ints = [ctypes.c_int() for _ in range(4)]
        mask = ctypes.c_uint()
        x11.XQueryPointer(ctypes.c_void_p(d), ctypes.c_ulong(x11.XDefaultRootWindow(d)),
                          ctypes.byref(root), ctypes.byref(child),
                          *[ctypes.byref(i) for i in ints], ctypes.byref(mask))
        return child.value
    finally:
        x11.XCloseDisplay(d)


def near(a, b, tol):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Capture(unittest.TestCase):
    def test_a_trigger_drag_freezes_selects_and_cuts(self):
        tmp = tempfile.mkdtemp(prefix="tarvo-capture-")
        try:
            self._drag(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def _drag(self, tmp):
        # A scene whose colour tells where a pixel came from: red grows to the
        # right, green downwards.
        scene = os.path.join(tmp, "scene.png")
        subprocess.run(["convert", "(", "-size", "800x1200", "gradient:black-white", "-rotate", "-90",
                        ")", "(", "-size", "1200x800", "gradient:black-white", ")",
                        "(", "-size", "1200x800", "xc:gray50", ")", "-combine", "-depth", "8", scene],
                       check=True)
        with session(compositor=True) as env:
            data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
            os.makedirs(data)
            # The viewer is a never destination: the cut waits in the Coop.
            with open(os.path.join(data, "settings.json"), "w") as f:
                json.dump({"seen_welcome": True, "destinations": {DISPLAY_EXE: "never"}}, f)

            host = subprocess.Popen([TARVO], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            viewer = None
            try:
                out = Lines(host.stdout)
                out.wait_for(r"Tarvo web: overlay init complete")
                # Started after the program, so that it comes to the front as
                # another program's window.
                viewer = subprocess.Popen(["display", "-title", "scene", "-geometry", "+100+100",
                                           scene], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                wid = find_window(env, "^scene$")
                activate(env, wid)
                geo = run(env, "xwininfo", "-id", str(wid))
                dx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", geo).group(1))
                dy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", geo).group(1))
                expect = lambda x, y: pixels(scene, [(x - dx, y - dy)])[0]

                # Press at (300, 200) and drag to (700, 500).
                hand = Hand(env)
                hand.move(300, 200)
                hand.press(8)
                out.wait_for(r"snip timing: capture=\d+ms")
                hand.move(500, 350)
                hand.move(700, 500)
                # The overlay lies over the monitor and takes the pointer.
                overlay = under_pointer(env)
                self.assertIn("Override Redirect State: yes", run(env, "xwininfo", "-id", str(overlay)))
                self.assertIn("-geometry 1920x1080+0+0", run(env, "xwininfo", "-id", str(overlay)))
                # The scene goes away; the frozen frame stays on screen, clear
                # inside the selection and dimmed outside it.
                run(env, "xdotool", "windowmove", str(wid), "1300", "950")
                shot = os.path.join(tmp, "frozen.png")
                want_in = expect(450, 350)
                want_out = tuple(v // 2 for v in expect(200, 150))
                deadline = time.time() + 10
                while True:
                    time.sleep(0.3)
                    run(env, "import", "-window", "root", shot)
                    inside, outside = pixels(shot, [(450, 350), (200, 150)])
                    if near(inside, want_in, 24) and near(outside, want_out, 24):
                        break
                    if time.time() > deadline:
                        self.fail(f"no frozen frame on screen: {inside} vs {want_in}, "
                                  f"{outside} vs {want_out}")
                if os.environ.get("CAPTURE_SHOT"):
                    shutil.copy(shot, os.environ["CAPTURE_SHOT"])

                hand.release(8)
                cut = out.wait_for(r"Tarvo cut: hook=\((-?\d+),(-?\d+)\)->\((-?\d+),(-?\d+)\) "
                                   r"rect=\((\d+),(\d+),(\d+),(\d+)\) freeze=(\d+)x(\d+)@\((-?\d+),(-?\d+)\)")
                self.assertEqual(tuple(int(v) for v in cut.groups()),
                                 (300, 200, 700, 500, 300, 200, 400, 300, 1920, 1080, 0, 0))
                out.wait_for(r"Tarvo ready_overlay_for_flight")
                # Handed to delivery with the window the user came from.
                out.wait_for(rf"Tarvo: {re.escape(DISPLAY_EXE)} is a Never destination")
                out.wait_for(r"Coop: snip enqueued")
                # Click-through now: the pointer is over whatever lies below.
                wait_until("the pointer through the overlay", lambda: under_pointer(env) != overlay)

                # The cut is the scene as it was at the press, with nothing of
                # the overlay or the perch in it.
                entry = coop_waiting(data)[-1]
                self.assertEqual(entry["outcome"], "undeliverable")
                cut_png = entry["image_path"]
                size = run(env, "identify", "-format", "%w %h", cut_png).split()
                self.assertEqual(size, ["400", "300"])
                for (x, y) in [(0, 0), (399, 0), (0, 299), (399, 299), (150, 150)]:
                    got = pixels(cut_png, [(x, y)])[0]
                    want = expect(300 + x, 200 + y)
                    self.assertTrue(near(got, want, 3), ((x, y), got, want))
            finally:
                for p in (host, viewer):
                    if p is not None:
                        stop(p)


if __name__ == "__main__":
    unittest.main(verbosity=2)
