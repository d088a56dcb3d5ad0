"""The pen leaves the screen and the keyboard as it found them, on a real X
server (Xvfb + openbox + xcompmgr) with an xterm as the application the cuts
come from. While the editor holds the keyboard the window manager names no
active window; every exit must still give the keys back to the xterm, and a
counted cut that goes on must take its card and dimming with it."""
import os
import sys
import subprocess
import tempfile
import time
import unittest

from apps import wait_coop
from human import Hand
from procs import Lines, program_data, run, stop, wait_until
from xscreen import Screen
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")

# The xterm fills the top-left of the screen with its white page; the cuts
# come from inside it, and the count card shows in the middle of the screen.
CUT = ((300, 300), (500, 450))
DIMMED = [(700, 400), (1150, 300), (400, 700)]  # on the xterm, clear of the card's column


def screen(env, size=(1920, 1080)):
    """The root window as (width, height, rgb bytes), read straight from the
    server: a screenshot tool's conversions take seconds under load, longer
    than the countdown the test has to catch."""
    root = Screen(env["DISPLAY"])
    try:
        return root.rgb((0, 0, *size))
    finally:
        root.close()


def at(pic, x, y):
    w, _, rgb = pic
    i = (y * w + x) * 3
    return tuple(rgb[i:i + 3])


def white(c):
    return min(c) >= 245


WHITE = bytes(1 if v >= 252 else 0 for v in range(256))


def snip_box(pic, least=150):
    """The box of the rows and columns of the middle of a dimmed screen that
    hold at least `least` pure white pixels: the snip the pen shows (its
    texts are white too, but short). Worked out on whole byte strings, so a
    look at the screen stays far shorter than the countdown."""
    w, h, rgb = pic
    on = rgb.translate(WHITE)
    n = w * h
    mask = (int.from_bytes(on[0::3], "big") & int.from_bytes(on[1::3], "big")
            & int.from_bytes(on[2::3], "big")).to_bytes(n, "big")
    y0, y1, x0, x1 = h // 4, 3 * h // 4, w // 4, 3 * w // 4
    rows = [y for y in range(y0, y1) if mask.count(1, y * w + x0, y * w + x1) >= least]
    if not rows:
        return None
    xs = [x for x in range(x0, x1)
          if mask[rows[0] * w + x:(rows[-1] + 1) * w:w].count(1) >= least // 2]
    if not xs:
        return None
    return min(xs), rows[0], max(xs) + 1, rows[-1] + 1


class PenFocus(unittest.TestCase):
    def setUp(self):
        ctx = session(compositor=True)
        self.env = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        self.hand = Hand(self.env)
        self.data = program_data(self.env, {"seen_welcome": True})
        folder = tempfile.mkdtemp(prefix="typed-", dir=self.env["HOME"])
        self.typed = os.path.join(folder, "received")
        # The reader keeps every byte the xterm sends, so a key that went
        # elsewhere shows as a gap in the word.
        reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "raw_reader.py")
        self.spawn(["xterm", "-T", "Focus target", "-geometry", "200x60+0+0", "-e", sys.executable,
                    reader, self.typed, os.path.join(folder, "ready")])
        self.xterm = run(self.env, "xdotool", "search", "--sync", "--name", "^Focus target$").split()[0]
        run(self.env, "xdotool", "windowactivate", "--sync", self.xterm)
        tarvo = self.spawn([TARVO], stderr=subprocess.STDOUT)
        self.out = Lines(tarvo.stdout)
        self.out.wait_for(r"Tarvo web: overlay init complete", 90)
        self.hand.move(600, 500)
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_start\(summon\)")
        self.cuts = 0

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, text=True, **kw)
        self.addCleanup(stop, p)
        return p

    def active(self):
        out = run(self.env, "xprop", "-root", "_NET_ACTIVE_WINDOW")
        return int(out.split()[-1], 16)

    def card(self):
        """The snip's box once the count card shows: the screen dimmed around it."""
        def shown():
            pic = screen(self.env)
            if any(white(at(pic, x, y)) for x, y in DIMMED):
                return None
            return snip_box(pic)
        return wait_until("the count card on screen", shown, timeout=10, step=0.05)

    def editor_shown(self):
        """The snip's box once the editor's dark ✕ sits on its top-right corner."""
        pic = screen(self.env)
        box = snip_box(pic)
        return box if box and max(at(pic, box[2] + 6, box[1] - 6)) < 80 else None

    def settled(self):
        """The screen once the editor's tools have bloomed: two looks a
        tenth of a second apart that are the same."""
        last = [None]

        def same():
            pic = screen(self.env)
            if pic == last[0]:
                return pic
            last[0] = pic
            return None
        return wait_until("the screen to settle", same, timeout=10, step=0.1)

    def cut(self, card=True):
        self.cuts += 1
        self.hand.drag(*CUT, modifiers="ctrl", duration=0.5)
        self.held = self.out.wait(f"Tarvo pen holds the cut: 200x150 token={self.cuts} ")
        return self.card() if card else None

    def received(self):
        try:
            with open(self.typed, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def typed_reaches_the_xterm(self, word):
        before = self.received()
        self.hand.type(word + "\n")
        wait_until(f"'{word}' typed into the xterm",
                   lambda: self.received()[len(before):] == word.encode() + b"\n", timeout=10)
        self.assertEqual(self.active(), int(self.xterm))

    def test_every_exit_of_the_editor_gives_the_keys_back_to_the_xterm(self):
        def discard_button(box):
            return box[2] + 120, box[3] + 154

        def coop_button(box):
            return box[2] + 145, box[3] + 110

        def send_button(box):
            return box[2] + 213, box[3] + 63

        def save_menu_coop(box):
            self.hand.click(box[2] + 202, box[3] + 107)  # the caret beside Coop
            self.settled()  # the menu is open
            self.hand.click(box[2] + 188, box[3] + 163)

        exits = [
            ("escape", lambda box: self.hand.key("Escape"), "Tarvo park_overlay(pen-discard)"),
            ("corner", lambda box: self.hand.click(box[2] - 1, box[1] + 1), "Tarvo park_overlay(pen-discard)"),
            ("discard", lambda box: self.hand.click(*discard_button(box)), "Tarvo park_overlay(pen-discard)"),
            ("keep", lambda box: self.hand.click(*coop_button(box)), "Tarvo fly_courier(coop"),
            ("send", lambda box: self.hand.click(*send_button(box)), "Tarvo fly_courier("),
            ("menu", save_menu_coop, "Tarvo fly_courier(coop"),
        ]
        for name, leave, done in exits:
            with self.subTest(name):
                self.out.drain()
                x0, y0, x1, y1 = self.cut()
                self.hand.click((x0 + x1) // 2, (y0 + y1) // 2, hold=0.15, duration=0.1)
                self.out.wait("Tarvo web: penEditBegin: done")
                self.assertEqual(self.active(), 0)  # the editor holds the keyboard
                box = wait_until("the snip in the editor with its ✕", self.editor_shown)
                box = wait_until("the editor's tools", lambda: snip_box(self.settled()))
                leave(box)
                self.out.wait(done)
                self.typed_reaches_the_xterm(name)

    def test_a_counted_cut_takes_its_card_with_it_when_it_goes(self):
        for i in range(2):
            self.out.drain()
            self.cut()
            self.out.wait("Tarvo fly_courier(", 15)
            pic = screen(self.env)
            shown = [(x, y, at(pic, x, y)) for x, y in DIMMED if not white(at(pic, x, y))]
            self.assertEqual(shown, [], "the card's dimming stays after the GO")
            self.out.wait("Tarvo follow_start(return)", 15)
            self.typed_reaches_the_xterm(f"go{i}")

    def test_a_cut_after_a_click_on_the_desktop_comes_from_the_xterm_in_front_since_start_up(self):
        # No switch of window was ever seen, and now none is active.
        self.hand.click(1700, 1000)
        wait_until("no active window", lambda: self.active() == 0, timeout=10)
        self.out.drain()
        # Only where the cut goes counts here, not its card.
        self.cut(card=False)
        self.assertIn("coop_bound=false", self.held)
        self.out.wait("Tarvo fly_courier(", 15)
        # A terminal takes no picture: it waits in the Coop, for the xterm.
        entry = wait_coop(self.data, 1)[0]
        self.assertEqual((entry["source"], entry["outcome"]), ("xterm", "undeliverable"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
