"""The perch on a real desktop (Xvfb + openbox + xcompmgr): it docks on the
cursor's monitor by side and third, a note widens it into a band with the
bubble, a left click opens the drawer with the waiting round, the round's Go
into a never destination is refused in the bubble, and a right-click pops the
native menu whose choice arms Tarvo Mode; after the fifth clean delivery the
coaching question shows whole in the band and is answered with a click.

PERCH_SHOTS=<folder> keeps the screenshots for a look."""
import json
import os
import re
import subprocess
import time
import unittest

from apps import PasteTarget, find_perch, perch_session, popups, start_tarvo
from human import Hand
from procs import run, wait_until
from xscreen import Screen

SHOTS = os.environ.get("PERCH_SHOTS")

PAPER = (255, 253, 248)
RED = (217, 79, 61)
NAVY = (0x1b, 0x2a, 0x4a)


def perch_geometry(env, wid):
    info = run(env, "xwininfo", "-id", wid)
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    return (field("Width"), field("Height"), field("Absolute upper-left X"),
            field("Absolute upper-left Y"))


class Shot:
    """The whole screen, read straight from the server: a screenshot tool's
    encode and decode took seconds a look under load, longer than a note
    stays up."""

    SIZE = (1920, 1080)

    def __init__(self, env, name):
        root = Screen(env["DISPLAY"])
        try:
            self.w, self.h, self.rgb = root.rgb((0, 0, *self.SIZE))
        finally:
            root.close()
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["convert", "-size", f"{self.w}x{self.h}", "-depth", "8", "rgb:-",
                            os.path.join(SHOTS, name + ".png")], input=self.rgb, check=True)


def colour_points(shot, box, colour, tol=12):
    """The screen points of the box (x, y, w, h) near the colour."""
    x, y, w, h = box
    out = []
    for row in range(y, y + h):
        line = shot.rgb[(row * shot.w + x) * 3:(row * shot.w + x + w) * 3]
        for i in range(0, len(line) - 2, 3):
            if all(abs(line[i + k] - colour[k]) <= tol for k in range(3)):
                out.append((x + i // 3, row))
    return out


def colour_count(shot, box, colour, tol=12):
    return len(colour_points(shot, box, colour, tol))


class Perch(unittest.TestCase):
    def shot(self, env, name):
        return Shot(env, name)

    def start(self, settings):
        env = perch_session(self, settings)
        self.target = PasteTarget(env)
        self.addCleanup(self.target.close)
        self.hand = Hand(env)
        self.hand.move(300, 300)
        return env, start_tarvo(self, env)

    def find_perch(self, env, size, at):
        return find_perch(env, size + at, 15)

    def activate_target(self, env):
        self.target.focus()

    def test_docks_top_left_by_the_settings(self):
        env, _ = self.start({"perch_side": "left", "perch_vertical": "top"})
        # The upper third line of 1080 is 360; the bird zone is centred on it.
        self.find_perch(env, (96, 170), (0, 326))

    def test_notes_drawer_and_refusal(self):
        env, out = self.start({"destinations": {"paste_target": "never"}})
        # Right edge, lower third: 720 + 34 - 170.
        wid = self.find_perch(env, (96, 170), (1824, 584))
        # The window is in place before its page has painted the bird.
        bird = lambda shot: (colour_count(shot, (1824, 650, 96, 104), RED, 40)
                             + colour_count(shot, (1824, 650, 96, 104), PAPER, 20))
        t0 = time.time()
        try:
            wait_until("the bird on screen", lambda: bird(self.shot(env, "closed")) > 50, 10, 0.2)
        except AssertionError:
            raise AssertionError("no bird on screen")
        print(f"the bird painted {time.time() - t0:.2f} s after the perch was in place")

        # Deliver-next with an empty Coop: the note widens the perch and the
        # bubble shows beside the bird.
        self.activate_target(env)
        self.hand.key("alt+v")
        out.wait_for(r"Tarvo note: The Coop's empty")
        wait_until("the note band", lambda: perch_geometry(env, wid) == (286, 170, 1634, 584))
        wait_until("the bubble beside the bird", lambda: colour_count(
            self.shot(env, "note"), (1640, 600, 180, 150), PAPER) > 400, 10, 0.2)
        wait_until("the band to go", lambda: perch_geometry(env, wid) == (96, 170, 1824, 584), 8)

        # A full-screen snip into the never destination waits in the Coop.
        self.activate_target(env)
        self.hand.key("ctrl+shift+space")
        out.wait_for(r"is a Never destination")
        out.wait_for(r"Coop: snip enqueued")

        # A left click on the bird opens the drawer, grown upward from the bird.
        self.hand.click(1872, 720)
        w, h, x, y = wait_until("the open drawer",
                              lambda: (lambda g: g if g[0] == 272 and g[1] > 170 else None)(
                                  perch_geometry(env, wid)))
        self.assertEqual((x, y + h), (1648, 754))
        # Go on round #1: the red button at the right end of the on-deck round.
        # Inside the round's red ring, whose edges are thin beside the button,
        # and clear of the bird's crest, which reaches up to the drawer's edge.
        # The geometry is read with each look: a drawer that grew after its
        # first reading would put the bird where Go was looked for.
        def drawn():
            g = perch_geometry(env, wid)
            shot = self.shot(env, "open")
            if perch_geometry(env, wid) != g:
                return None
            w, h, x, y = g
            go = (x + w - 44, y + 40, 28, h - 68 - 48)
            return (shot, g, go) if (colour_count(shot, (x, y, w, h - 68), PAPER) > 5000
                                     and colour_points(shot, go, RED, 20)) else None
        opened, (w, h, x, y), go = wait_until("the drawer with its round's Go", drawn, 10, 0.2)
        red = colour_points(opened, go, RED, 20)
        gx = sum(p[0] for p in red) // len(red)
        gy = sorted(p[1] for p in red)[len(red) // 2]
        self.hand.click(gx, gy)
        wait_until("the refusal in the bubble", lambda: colour_count(
            self.shot(env, "refused"), (x, y + h - 68, w - 96, 68), RED, 30) > 30, 10, 0.2)

    def test_the_coaching_question_is_answered_with_a_click(self):
        # One clean delivery short of the question.
        env, out = self.start({"coach_clean_deliveries": 4,
                               "destinations": {"paste_target": "always"}})
        data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
        wid = self.find_perch(env, (96, 170), (1824, 584))
        self.activate_target(env)
        self.hand.key("ctrl+shift+space")
        self.target.lines.wait_for(r"^IMAGE ")
        # The question widens the perch into its band, whole, with both answers.
        band = wait_until("the question's band", lambda: (lambda g: g if g[0] > 96 else None)(
            perch_geometry(env, wid)), 15)
        w, h, x, y = band

        def answers():
            navy = colour_points(self.shot(env, "question"), (x, y, w - 96, h), NAVY, 16)
            return navy if len(navy) > 100 else None
        navy = wait_until("the question's answers", answers, 10, 0.2)
        # "I'm good" is the first of the two dark buttons.
        left = min(p[0] for p in navy)
        good = [p for p in navy if p[0] < left + 40]
        self.hand.click(sum(p[0] for p in good) // len(good), sorted(p[1] for p in good)[len(good) // 2])

        def answered():
            with open(os.path.join(data, "settings.json")) as f:
                return json.load(f).get("tip_level") == "hints"
        wait_until("the answer in the settings", answered, 10)
        with open(os.path.join(data, "settings.json")) as f:
            self.assertTrue(json.load(f)["coach_asked"])

    def test_right_click_menu_arms_tarvo_mode(self):
        env, out = self.start({})
        self.find_perch(env, (96, 170), (1824, 584))
        # A right-click pops the native menu; its sixth row arms Tarvo Mode.
        before = set(popups(env))
        self.hand.click(1872, 720, button=3)
        menu = wait_until("the menu", lambda: [w for w in popups(env) if w not in before])
        self.shot(env, "menu")
        self.assertTrue(menu)
        for _ in range(4):  # the greyed row and the separator are skipped
            self.hand.key("Down")
        self.hand.key("Return")
        out.wait_for(r"Tarvo follow_start\(summon\)")

if __name__ == "__main__":
    unittest.main()
