"""The perch on screen as a user meets it. It leaves nothing of an earlier
layout: after the drawer closes, after a note's band is taken in and after
the "!" of a snip that waits in the Coop, the part of the closed perch above
the bird shows the desktop, with no pointer move to repaint it. A start with the summon hotkey held by another program
shows its notice in the bubble, however late the page is up.

PERCH_SHOTS=<folder> keeps the screenshots for a look."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from apps import BIRD, CLOSED_PERCH as CLOSED, find_perch, perch_session, popups, start_tarvo
from human import Hand
from procs import wait_until

BUILD = os.environ["TARVO_BUILD_DIR"]
SHOTS = os.environ.get("PERCH_SHOTS")

ABOVE = (1824, 584, 96, 100)  # the closed perch above its bird zone: nothing is drawn there
BUBBLE = (1640, 600, 180, 150)  # beside the bird, in a note's band


def raw(env, box):
    x, y, w, h = box
    return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8",
                           "rgb:-"], env=env, capture_output=True, check=True).stdout


def differ(a, b, tol=24):
    return sum(1 for i in range(0, len(a), 3) if any(abs(a[i + k] - b[i + k]) > tol for k in range(3)))


class PerchFrames(unittest.TestCase):
    def test_no_frame_of_an_earlier_layout_stays(self):
        env = perch_session(self)
        tmp = tempfile.mkdtemp(prefix="tarvo-frames-")
        self.addCleanup(shutil.rmtree, tmp, True)
        hand = Hand(env)
        hand.move(300, 300)
        desktop = raw(env, ABOVE)
        out = start_tarvo(self, env)
        wid = find_perch(env)
        geometry = lambda: popups(env).get(wid)

        def clean(what):
            """The area above the bird holds the desktop, and keeps holding it."""
            try:
                wait_until(f"{what}: the desktop above the bird",
                           lambda: differ(raw(env, ABOVE), desktop) == 0, 8, 0.2)
            except AssertionError:
                self.keep(env, tmp, what)
                raise
            for _ in range(8):
                time.sleep(0.25)
                left = differ(raw(env, ABOVE), desktop)
                if left:
                    self.keep(env, tmp, what)
                    self.fail(f"{what}: {left} pixels of an earlier layout came back")

        # The drawer opens with a click on the bird and closes with another;
        # the pointer then rests where the click left it.
        hand.click(*BIRD)
        wait_until("the open drawer", lambda: geometry() and geometry()[0] == 272, 10)
        time.sleep(0.6)
        hand.click(*BIRD)
        wait_until("the closed perch", lambda: geometry() == CLOSED, 10)
        clean("the closed drawer")

        # A note widens the perch into a band; once it is taken in, nothing
        # of the bubble stays.
        hand.key("alt+v")  # deliver-next with an empty Coop
        out.wait_for(r"Tarvo note: The Coop's empty")
        wait_until("the band", lambda: geometry() and geometry()[0] == 286, 10)
        wait_until("the band to go", lambda: geometry() == CLOSED, 10)
        clean("the band taken in")

        # A full-screen snip with no program to take it waits in the Coop: its
        # note, the badge and the "!" over the bird. Once the note is taken
        # in, nothing of the "!" stays above the bird.
        hand.key("ctrl+shift+space")
        out.wait_for(r"Tarvo note: Full-screen snip.* in the Coop")
        wait_until("the band", lambda: geometry() and geometry()[0] == 286, 10)
        wait_until("the band to go", lambda: geometry() == CLOSED, 10)
        clean("the alert over")

    def test_a_start_with_the_hotkey_taken_shows_its_notice(self):
        env = perch_session(self)
        tmp = tempfile.mkdtemp(prefix="tarvo-frames-")
        self.addCleanup(shutil.rmtree, tmp, True)
        grabber = subprocess.Popen([os.path.join(BUILD, "tests", "e2e", "key_grabber"), "space"],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True)
        self.addCleanup(lambda: (grabber.kill(), grabber.wait(), grabber.stdin.close(),
                                 grabber.stdout.close()))
        self.assertEqual(grabber.stdout.readline().strip(), "GRABBED")
        Hand(env).move(300, 300)
        before = raw(env, BUBBLE)
        start_tarvo(self, env, r"Tarvo note: .*wouldn't bind", 40)
        # The bubble beside the bird: the paper of its box, drawn.
        try:
            wait_until("the notice in the bubble",
                       lambda: differ(raw(env, BUBBLE), before) > 2000, 20, 0.3)
        except AssertionError:
            self.keep(env, tmp, "no notice")
            raise

    def keep(self, env, tmp, what):
        path = os.path.join(SHOTS or tmp, what.replace(" ", "-").replace("#", "") + ".png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", "root", path], env=env, check=False)
        print(f"the screen at the fault: {path}")


if __name__ == "__main__":
    unittest.main()
