"""The pen's Export on a real X server (Xvfb + openbox + xcompmgr) with an
xterm as the application the cut comes from: the save dialog opens with the
keyboard, so the name the user types lands in it and nothing of it reaches
the xterm (whose shell would run it)."""
import os
import time
import unittest

import pen_focus_test
from pen_focus_test import snip_box
from procs import run, wait_until


class PenExport(pen_focus_test.PenFocus):
    # Only the export here; the other exits are PenFocus's own.
    test_every_exit_of_the_editor_gives_the_keys_back_to_the_xterm = None
    test_a_counted_cut_takes_its_card_with_it_when_it_goes = None
    test_a_cut_after_a_click_on_the_desktop_comes_from_the_xterm_in_front_since_start_up = None

    def test_the_save_dialog_takes_the_typed_name(self):
        x0, y0, x1, y1 = self.cut()
        self.hand.click((x0 + x1) // 2, (y0 + y1) // 2, hold=0.15, duration=0.1)
        self.out.wait("Tarvo web: penEditBegin: done")
        wait_until("the snip in the editor with its ✕", self.editor_shown)
        box = wait_until("the editor's tools", lambda: snip_box(self.settled()))
        self.hand.click(box[2] + 202, box[3] + 107)  # the caret beside Coop
        self.settled()  # the menu is open
        before = self.received()
        self.hand.click(box[2] + 188, box[3] + 193)  # Export, below Save to Coop
        dialog = run(self.env, "xdotool", "search", "--sync", "--name", "^Export snip$").split()[0]
        t0 = time.time()
        wait_until("the dialog active", lambda: self.active() == int(dialog), 10)
        print(f"\nthe dialog had the keys {time.time() - t0:.2f} s after it was mapped")
        time.sleep(0.5)  # a person reads the dialog before typing
        # The name field holds the default name, selected: typing replaces it.
        self.hand.type("typed-name")
        self.hand.key("Return")
        saved = self.out.wait("Tarvo export: saved ", 20)
        path = saved.split("Tarvo export: saved ", 1)[1].strip()
        self.assertEqual(os.path.basename(path), "typed-name.png")
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(self.received(), before, "keys meant for the dialog reached the xterm")


if __name__ == "__main__":
    unittest.main(verbosity=2)
