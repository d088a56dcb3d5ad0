"""The perch's right-click menu on a real desktop, pressed as a hand presses:
it stays open after the release (however long the button was held, and
wherever the release lands), Esc and a click outside close it, and a click on
a row picks that row. The right-click prints no toolkit warning."""
import time
import unittest

from apps import BIRD, find_perch, perch_session, popups, start_tarvo
from human import Hand
from procs import run, wait_until

ROW = 26  # a menu row is about this tall; the first row starts at the pointer


class PerchMenu(unittest.TestCase):
    def start(self):
        env = perch_session(self)
        run(env, "xdotool", "mousemove", "300", "300")
        out = start_tarvo(self, env)
        find_perch(env)
        return env, out

    def menus(self, env, before):
        return {w: g for w, g in popups(env).items() if w not in before}

    def open_menu(self, env, hand, hold, drift=0):
        """Presses the right button on the bird for `hold` s, moving `drift`
        pixels down while held; answers the menu's window and geometry."""
        hand.move(*BIRD)
        before = set(popups(env))
        hand.press(3)
        time.sleep(hold / 2)
        if drift:
            hand.move(BIRD[0], BIRD[1] + drift, hold / 2)
        else:
            time.sleep(hold / 2)
        hand.release(3)
        menu = wait_until("the menu", lambda: self.menus(env, before), 10)
        return before, menu

    def test_menu_stays_open_until_a_choice(self):
        env, out = self.start()
        hand = Hand(env)
        # Held for as long as hands hold, released where it was pressed or a
        # row lower: the menu is still up a while later and nothing fired.
        for hold, drift, close in [(0.15, 0, "Escape"), (0.3, ROW + 8, "outside"),
                                   (0.7, 2 * ROW + 8, "Escape")]:
            with self.subTest(hold=hold, drift=drift):
                before, menu = self.open_menu(env, hand, hold, drift)
                time.sleep(0.8)
                self.assertEqual(set(self.menus(env, before)), set(menu),
                                 f"the menu closed after a {hold} s press")
                if close == "Escape":
                    hand.key("Escape")
                else:
                    hand.click(600, 300)
                wait_until("the menu to close", lambda: not self.menus(env, before), 10)
        self.assertNotRegex("\n".join(out.drain()), r"snip_window|Gtk-WARNING|overlay shown",
                            "a release picked a row, or the toolkit warned")

        # A click on a row picks it: the sixth row starts Tarvo Mode.
        before, menu = self.open_menu(env, hand, 0.12)
        w, h, x, y = next(iter(menu.values()))
        # Eight rows and a separator, which is a third of a row: Snip a
        # window, Snip the full screen, Scrolling, the separator, Open the hub,
        # Start Tarvo Mode, Settings, Send feedback, Quit. Aimed at the middle
        # of the sixth row by the menu's own height.
        row_h = (h - 8) / (8 + 1 / 3)
        hand.click(x + w // 2, int(y + 4 + row_h * (5 - 2 / 3 + 0.5)))
        out.wait_for(r"Tarvo follow_start\(summon\)", 15)


if __name__ == "__main__":
    unittest.main()
