"""The snip surface as a user sees it, on a real X server (Xvfb + openbox +
xcompmgr): the cut is recorded with the window beneath it, the screen shows
nothing of a snip once it is handed off, a quick second snip freezes the
screen as it is (not the last snip's overlay), and the stamp is typed exactly,
Caps Lock on or not."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from apps import activate_title, coop_waiting, find_window
from capture_test import Lines, pixels, run
from courier_test import Screen
from human import Hand
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
E2E = os.path.join(BUILD, "tests", "e2e")
SCENE = (100, 100, 700, 500)  # x, y, width, height of the picture on screen
TARGET = (1200, 100, 400, 300)  # where the paste target puts itself


def crop(path, x, y, w, h, out):
    subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                    f"rgb:{out}"], check=True)
    with open(out, "rb") as f:
        return f.read()


PILL = (0x1b, 0x1d, 0x2a)  # the courier pill's dark body


def pill_span(shot, box):
    """The rows and columns that are mostly pill, as (first, last) pairs, or
    None: one pill spans about 26 rows and at most a few hundred columns, a
    trail of pills far more."""
    x0, y0, x1, y1 = box
    rows = [y for y in range(y0, y1)
            if sum(1 for x in range(x0, x1) if shot.px(x, y) == PILL) > 20]
    cols = [x for x in range(x0, x1)
            if sum(1 for y in range(y0, y1, 2) if shot.px(x, y) == PILL) > 4]
    if not rows or not cols:
        return None
    return (rows[0], rows[-1]), (cols[0], cols[-1])


def differing(a, b, tol=0):
    """How many pixels of two raw RGB buffers differ by more than tol."""
    n = 0
    for i in range(0, min(len(a), len(b)), 3):
        if (abs(a[i] - b[i]) > tol or abs(a[i + 1] - b[i + 1]) > tol
                or abs(a[i + 2] - b[i + 2]) > tol):
            n += 1
    return n


class SnipSurface(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarvo-surface-")
        if not os.environ.get("SURFACE_KEEP"):  # the screenshots, to look at
            self.addCleanup(shutil.rmtree, self.tmp, True)

    def shot(self, name):
        path = os.path.join(self.tmp, name + ".png")
        run(self.env, "import", "-window", "root", path)
        return path

    def log(self):
        while True:  # whatever the program printed so far
            try:
                self.out.seen.append(self.out.q.get(timeout=0.2))
            except Exception:
                return "\n".join(self.out.seen[-40:])

    def region(self, path, rect, name):
        return crop(path, *rect, os.path.join(self.tmp, name + ".rgb"))

    def drag(self, a, b, release=True):
        self.hand = Hand(self.env)
        self.hand.move(*a)
        self.hand.press(8)
        self.out.wait_for(r"snip timing: capture=\d+ms", 10)
        self.hand.move(*b, duration=0.3)
        if release:
            self.hand.release(8)

    def test_the_surface_tells_the_truth(self):
        scene = os.path.join(self.tmp, "scene.png")
        subprocess.run(["convert", "(", "-size", "500x700", "gradient:navy-gold", "-rotate", "-90",
                        ")", "(", "-size", "700x500", "gradient:white-darkred", ")",
                        "-compose", "multiply", "-composite", "-depth", "8", scene], check=True)
        with session(compositor=True) as env:
            self.env = env
            data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
            os.makedirs(data)
            with open(os.path.join(data, "settings.json"), "w") as f:
                json.dump({"seen_welcome": True, "context_stamp": True,
                           "destinations": {"paste_target": "always"}}, f)
            procs = []
            self.addCleanup(self.stop, procs)
            target = subprocess.Popen([os.path.join(E2E, "paste_target")], env=env,
                                      stdout=subprocess.PIPE, text=True)
            procs.append(target)
            typed = Lines(target.stdout)
            typed.wait_for(r"^READY", 20)
            viewer = subprocess.Popen(["display", "-title", "scene", "-geometry",
                                       f"+{SCENE[0]}+{SCENE[1]}", scene], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(viewer)
            find_window(env, "^scene$")
            tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
            procs.insert(0, tarvo)
            self.out = Lines(tarvo.stdout)
            self.out.wait_for(r"Tarvo web: overlay init complete", 30)
            # The scene's real place on screen, frame and all.
            wid = str(find_window(env, "^scene$"))
            geo = run(env, "xwininfo", "-id", wid)
            sx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", geo).group(1))
            sy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", geo).group(1))
            scene_rect = (sx + 20, sy + 20, 400, 300)
            activate_title(env, "Paste target")
            desktop = self.shot("desktop")
            ref = self.region(desktop, scene_rect, "ref")

            # Caps Lock on: the stamp must still arrive exactly as given.
            Hand(env).key("Caps_Lock")
            typed.seen.clear()
            tx, ty = TARGET[0] + 60, TARGET[1] + 80
            self.drag((tx, ty), (tx + 200, ty + 150), release=False)
            self.out.wait_for(r"snip timing: ", 10)
            # While the drag is live, the scene (outside the selection) is dimmed.
            dim = bytes(v // 2 for v in ref)
            deadline = time.time() + 5
            while True:
                during = self.shot("during")
                if differing(self.region(during, scene_rect, "during"), dim, 6) < len(ref) // 150:
                    break
                if time.time() > deadline:
                    self.fail("the scene was not dimmed during the drag:\n" + self.log())
                time.sleep(0.2)
            # The screen is read with XGetImage, a frame's time: `import`
            # takes half a second.
            screen = Screen(env["DISPLAY"])
            try:
                # One pill rides the corner, just above and right of it; none
                # is left where the corner was before.
                band = (tx - 60, ty - 120, 1920, ty + 200)
                span = pill_span(screen.grab(band[0], band[1], band[2] - band[0],
                                             band[3] - band[1]), band)
                self.assertIsNotNone(span, "no pill rides the corner:\n" + self.log())
                (top, bottom), (left, right) = span
                self.assertLess(bottom - top, 34, f"more than one pill: rows {span}")
                self.assertLess(right - left, 400, f"more than one pill: columns {span}")
                self.assertTrue(tx + 200 < left < tx + 200 + 80 and ty + 150 - 70 < top < ty + 150,
                                f"the pill is not at the corner: {span}")
                self.hand.release(8)
                released = time.time()
                # The hand-off line comes before its window changes: a frame
                # more for them when it comes late under load.
                self.out.wait_for(r"Tarvo ready_overlay_for_flight", 10)
                handed_at = time.time()
                time.sleep(max(0, released + 0.1 - time.time(), handed_at + 0.03 - time.time()))
                after = screen.grab(*scene_rect)
                late = time.time() - released
                gone = pill_span(screen.grab(band[0], band[1], band[2] - band[0],
                                             band[3] - band[1]), band)
            finally:
                screen.close()  # before the session's display goes away
            if os.environ.get("SURFACE_KEEP"):
                after.save(os.path.join(self.tmp, "after.png"))

            # 100 ms after the release nothing of the snip is left over the
            # scene: exactly the desktop (the courier flies elsewhere).
            self.assertEqual(differing(after.rgb(), ref, 2), 0,
                             f"the snip's picture stayed on screen {late:.3f} s after the release")
            self.assertIsNone(gone, "the pill stayed on screen after the release")

            # The cut was taken from the window beneath it, and says so.
            self.out.wait_for(r"Coop: snip enqueued", 20)
            entry = coop_waiting(data)[-1]
            self.assertEqual((entry["source"], entry["target"], entry["outcome"]),
                             ("paste_target", "paste_target", "delivered"))
            stamp = typed.wait_for(r'^TEXT .*\[snip.*\]"$', 20).group(0)
            dot, dash = r"(?:\u00b7|\\u00b7)", r"(?:\u2014|\\u2014)"
            self.assertRegex(stamp, rf'\[snip {dot} Paste_target {dash} \\"Paste target\\" '
                                    rf'{dot} \d\d:\d\d {dot} fast lane\]"$')
            self.hand.key("Caps_Lock")

            # A second snip 0.2 s after the first one's release freezes the
            # screen as it is: the cut is exactly the screen's pixels.
            time.sleep(0.2)
            self.out.seen.clear()
            a = (scene_rect[0], scene_rect[1])
            b = (scene_rect[0] + scene_rect[2], scene_rect[1] + scene_rect[3])
            self.drag(a, b, release=False)
            self.out.wait_for(r"snip timing: ", 10)
            time.sleep(0.3)
            # Nothing of the first snip shows in the second: inside the new
            # selection the scene is clear at every look, and around it the
            # scene is dimmed once (never twice) as soon as the page draws.
            inside = (scene_rect[0] + 10, scene_rect[1] + 10, 300, 200)
            around = (sx + 20, scene_rect[1] + scene_rect[3] + 30, 300, 60)
            desk_in = self.region(desktop, inside, "desk-in")
            dim_out = bytes(v // 2 for v in self.region(desktop, around, "desk-out"))
            deadline = time.time() + 5
            while True:
                second = self.shot("second")
                self.assertLess(differing(self.region(second, inside, "second-in"), desk_in, 10), 600,
                                "the second snip shows pixels of the first")
                if differing(self.region(second, around, "second-out"), dim_out, 6) < 200:
                    break
                self.assertLess(time.time(), deadline,
                                "the area around the selection is not dimmed once:\n" + self.log())
                time.sleep(0.2)
            self.hand.release(8)
            self.out.wait_for(r"Coop: snip enqueued", 20)
            entry = coop_waiting(data)[-1]
            got = crop(entry["image_path"], 0, 0, scene_rect[2], scene_rect[3],
                       os.path.join(self.tmp, "cut.rgb"))
            self.assertEqual(differing(got, ref), 0, "the cut is not the screen's pixels")

    def start_beside_target(self, env, before_tarvo=None):
        """The paste target, then Tarvo (the welcome seen), set up for the
        session; before_tarvo(procs) runs in between."""
        self.env = env
        data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True}, f)
        procs = []
        self.addCleanup(self.stop, procs)
        target = subprocess.Popen([os.path.join(E2E, "paste_target")], env=env,
                                  stdout=subprocess.PIPE, text=True)
        procs.append(target)
        Lines(target.stdout).wait_for(r"^READY", 20)
        if before_tarvo:
            before_tarvo(procs)
        tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        procs.insert(0, tarvo)
        self.out = Lines(tarvo.stdout)
        self.out.wait_for(r"Tarvo web: overlay init complete", 30)

    def test_a_quick_esc_tap_during_the_drag_abandons_the_snip(self):
        with session(compositor=True) as env:
            # The paste target takes the Esc and stays as it was.
            self.start_beside_target(env)
            wid = activate_title(env, "Paste target")
            geo = run(env, "xwininfo", "-id", str(wid))
            sx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", geo).group(1))
            sy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", geo).group(1))
            # Inside the target, outside the selection of the drag below:
            # dimmed while the drag lasts.
            probe = (sx + 20, sy + 40, 200, 150)
            a, b = (300, 400), (420, 500)
            time.sleep(0.5)
            screen = Screen(env["DISPLAY"])
            try:
                before = screen.grab(*probe).rgb()
                self.drag(a, b, release=False)
                dim = bytes(v // 2 for v in before)
                deadline = time.time() + 5
                while True:
                    now = screen.grab(*probe).rgb()
                    off = differing(now, dim, 6)
                    if off <= len(dim) // 300:
                        break
                    self.assertLess(time.time(), deadline,
                                    f"the screen was not dimmed during the drag ({off} of "
                                    f"{len(dim)} values off; first pixel {tuple(now[:3])}, "
                                    f"before {tuple(before[:3])}):\n" + self.log())
                    time.sleep(0.05)
                # A quick tap, down and up again within 30 ms: shorter than
                # the watcher's tick.
                self.hand.key("Escape", hold=0.03)
                self.out.wait_for(r"Tarvo: snip bailed by Esc$", 5)
                self.hand.release(8)
                time.sleep(0.3)
                left = differing(screen.grab(*probe).rgb(), before, 2)
                if left:
                    self.shot("after-esc")
                self.assertEqual(left, 0, "the dimming stayed after the snip was abandoned")
            finally:
                screen.close()
            time.sleep(0.5)
            self.log()
            self.assertFalse([l for l in self.out.seen if l.startswith("Tarvo cut:")],
                             "the abandoned snip was cut:\n" + self.log())

    def pill_beside(self, screen, corner, what):
        """The one pill that rides the drag's corner: its span and pixels."""
        band = (corner[0] - 40, corner[1] - 100, 1920, corner[1] + 40)
        deadline = time.time() + 5
        while True:
            span = pill_span(screen.grab(band[0], band[1], band[2] - band[0],
                                         band[3] - band[1]), band)
            if span is not None:
                (top, bottom), (left, right) = span
                return span, screen.grab(left, top, right - left + 1, bottom - top + 1).rgb()
            self.assertLess(time.time(), deadline, f"no pill rode the corner {what}:\n"
                            + self.log())
            time.sleep(0.05)

    def test_the_pill_names_the_window_in_front_since_start_up(self):
        # The user works in the target before Tarvo starts and does not
        # switch: the pill names it as it does once a switch has been seen.
        def other_window_then_target_in_front(procs):
            procs.append(subprocess.Popen(
                ["xterm", "-geometry", "40x5+100+700", "-title", "other"], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            find_window(env, "^other$")
            activate_title(env, "Paste target")

        with session(compositor=True) as env:
            self.start_beside_target(env, other_window_then_target_in_front)
            a, b = (300, 300), (500, 450)
            screen = Screen(env["DISPLAY"])
            spans = []
            try:
                for what in ("before any switch", "after a switch back to it"):
                    self.drag(a, b, release=False)
                    spans.append(self.pill_beside(screen, b, what))
                    self.hand.key("Escape")
                    self.out.wait_for(r"Tarvo: snip bailed by Esc$", 5)
                    self.hand.release(8)
                    time.sleep(0.5)
                    if len(spans) == 1:
                        activate_title(env, "other")
                        activate_title(env, "Paste target")
                        time.sleep(0.3)
            finally:
                screen.close()
            (first, first_pixels), (then, then_pixels) = spans
            # The same name in the same place: the same pixels.
            self.assertEqual(first, then, "the pills differ in size:\n" + self.log())
            off = differing(first_pixels, then_pixels, 8)
            self.assertLess(off, len(first_pixels) // 300,
                            f"the pills differ in {off} pixels: {first}\n" + self.log())

    @staticmethod
    def stop(procs):
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


if __name__ == "__main__":
    unittest.main(verbosity=2)
