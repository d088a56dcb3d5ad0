"""The perch on screen as a user meets it. It leaves nothing of an earlier
layout: after the drawer closes, after a note's band is taken in and after
the "!" of a snip that waits in the Coop, the part of the closed perch above
the bird shows the desktop, with no pointer move to repaint it, and the badge
goes once the Coop is swept empty; a change of
side or of height from the hub's settings leaves nothing where it was. A start with the summon hotkey held by another program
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
BADGE = (1888, 686, 32, 24)  # the badge's corner of the bird zone


def raw(env, box):
    x, y, w, h = box
    return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8",
                           "rgb:-"], env=env, capture_output=True, check=True).stdout


def settled(env, box):
    """The area shows the same picture twice, a moment apart."""
    first = raw(env, box)
    time.sleep(0.3)
    return raw(env, box) == first


def red(a):
    """Pixels of the badge's red."""
    return sum(1 for i in range(0, len(a), 3) if a[i] > 150 and a[i + 1] < 110 and a[i + 2] < 110)


def differ(a, b, tol=24):
    return sum(1 for i in range(0, len(a), 3) if any(abs(a[i + k] - b[i + k]) > tol for k in range(3)))


class PerchFrames(unittest.TestCase):
    def desktop(self):
        """A session of the test's own, a folder for its screenshots and a
        hand resting away from the perch."""
        env = perch_session(self)
        tmp = tempfile.mkdtemp(prefix="tarvo-frames-")
        self.addCleanup(shutil.rmtree, tmp, True)
        hand = Hand(env)
        hand.move(300, 300)
        return env, tmp, hand

    def test_no_frame_of_an_earlier_layout_stays(self):
        env, tmp, hand = self.desktop()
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

        # The badge counts the one waiting; swept from the drawer, the Coop is
        # empty and the closed perch shows no badge.
        self.assertGreater(red(raw(env, BADGE)), 40, "no badge for the snip waiting")
        hand.click(*BIRD)
        wait_until("the open drawer", lambda: geometry() and geometry()[0] == 272, 10)
        w, h, x, y = geometry()
        time.sleep(0.6)
        self.keep(env, tmp, "the open drawer")
        hand.click(x + w - 84, y + 19)  # the broom, left of Deliver in the header
        out.wait_for(r"Coop: snip .* archived")
        hand.click(*BIRD)
        wait_until("the closed perch", lambda: geometry() == CLOSED, 10)
        try:
            wait_until("the badge gone", lambda: red(raw(env, BADGE)) == 0, 8, 0.2)
        except AssertionError:
            self.keep(env, tmp, "the badge stayed")
            raise

    def pick_in_settings(self, hand, env, list_at):
        """Opens Settings from the perch's menu and takes the second choice of
        the list at list_at, scrolled to the perch's settings."""
        # Settings from the perch's menu: the seventh of its eight rows, the
        # separator a third of a row.
        hand.move(*BIRD)
        before = set(popups(env))
        hand.press(3)
        time.sleep(0.12)
        hand.release(3)
        menu = wait_until("the menu", lambda: {w: g for w, g in popups(env).items()
                                               if w not in before}, 10)
        w, h, x, y = next(iter(menu.values()))
        row_h = (h - 8) / (8 + 1 / 3)
        hand.click(x + w // 2, int(y + 4 + row_h * (6 - 2 / 3 + 0.5)))
        # The hub is up once its page has painted and it turned opaque.
        hub = wait_until("the hub", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Tarvo$"], env=env,
            capture_output=True, text=True).stdout.split(), 20)[0]
        wait_until("the hub's page on screen", lambda: "OPACITY(CARDINAL) = 0" not in subprocess.run(
            ["xprop", "-id", hub, "_NET_WM_WINDOW_OPACITY"], env=env, capture_output=True,
            text=True).stdout, 20)
        settings = (740, 300, 640, 500)
        wait_until("the settings drawn", lambda: settled(env, settings), 20)
        # The perch's side and height are further down the settings; the
        # pointer stays over the hub from here on.
        hand.move(1050, 600)
        hand.wheel(notches=10)
        wait_until("the settings scrolled", lambda: settled(env, settings), 20)
        before = set(popups(env))
        hand.click(*list_at)
        wait_until("the list's choices", lambda: set(popups(env)) - before, 10)
        hand.key("Down")
        hand.key("Return")

    def moved_cleanly(self, env, tmp, hand, list_at, to_geometry, to_above, what):
        """After the change the perch shows at its new place with nothing of
        itself above its bird there, and nothing at all where it was."""
        old = (1824, 584, 96, 170)
        desktop, desktop_old = raw(env, to_above), raw(env, old)
        start_tarvo(self, env)
        find_perch(env)
        self.pick_in_settings(hand, env, list_at)
        try:
            self.assertTrue(find_perch(env, to_geometry))
            wait_until(f"{what}: the desktop above the bird",
                       lambda: differ(raw(env, to_above), desktop) == 0, 8, 0.2)
        except AssertionError:
            self.keep(env, tmp, what)
            raise
        left = differ(raw(env, old), desktop_old)
        if left:
            self.keep(env, tmp, what)
            self.fail(f"{what}: {left} pixels of the perch stayed where it was")

    def test_a_side_change_leaves_nothing_of_the_other_side(self):
        env, tmp, hand = self.desktop()
        self.moved_cleanly(env, tmp, hand, (1333, 454), (96, 170, 0, 584), (0, 584, 96, 100),
                           "side change")

    def test_a_height_change_leaves_nothing_of_the_other_third(self):
        env, tmp, hand = self.desktop()
        # The upper third: the bird zone on top, the rest below it.
        self.moved_cleanly(env, tmp, hand, (1333, 520), (96, 170, 1824, 326),
                           (1824, 394, 96, 102), "height change")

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
