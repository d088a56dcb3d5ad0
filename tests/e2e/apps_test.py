"""The real applications the other runs deliver into, read back as those runs
read them: a terminal's raw bytes, an editor's text, our strict paste target."""
import subprocess
import unittest

from apps import Editor, PasteTarget, Terminal, own_selection
from human import Hand
from procs import wait_until
from xsession import session


class Apps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._x = session(compositor=True)
        cls.env = cls._x.__enter__()
        cls.hand = Hand(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls._x.__exit__(None, None, None)

    def test_terminals_pass_on_control_keys_as_bytes_and_offer_a_line_for_a_grab(self):
        for kind in Terminal.KINDS:
            with self.subTest(kind), Terminal(self.env, kind, show="grab me") as term:
                term.focus()
                self.hand.key("ctrl+c")
                self.hand.key("ctrl+v")
                self.hand.type("ok")
                self.assertEqual(term.wait_for(b"ok"), b"\x03\x16ok")
                self.assertTrue(term.alive())
                self.hand.multi_click(*term.center(), count=3)
                # The terminal takes the selection once it has handled the
                # third click, which a loaded machine does after the release.
                primary = lambda: subprocess.run(["xclip", "-o", "-selection", "primary"],
                                                 env=self.env, capture_output=True, text=True,
                                                 timeout=10).stdout.strip()
                try:
                    wait_until("the line in the primary selection", lambda: primary() == "grab me", 10)
                except AssertionError:
                    self.assertEqual(primary(), "grab me")
                    raise

    def test_a_terminal_with_signals_loses_its_program_to_ctrl_c(self):
        with Terminal(self.env, "xterm", signals=True) as term:
            term.focus()
            self.hand.key("ctrl+c")
            wait_until("the reader to die", lambda: not term.alive(), 10)

    def test_editors_show_and_save_what_was_typed(self):
        for kind in Editor.KINDS:
            with self.subTest(kind), Editor(self.env, kind, "first\n") as ed:
                ed.focus()
                self.hand.type("typed")
                self.assertIn("typed", ed.wait_text("typed"))
                self.assertIn("typed", ed.save(self.hand))

    def test_the_paste_target_takes_exactly_ctrl_v(self):
        own_selection(self.env, "clip")
        with PasteTarget(self.env) as target:
            target.focus()
            self.hand.key("ctrl+alt+v")
            target.lines.wait_for(r"^REFUSED ctrl\+alt\+v")
            self.hand.key("ctrl+v")
            self.assertEqual(target.wait_text("clip"), "clip")
            self.assertIn("KEY v ctrl", target.keys())


if __name__ == "__main__":
    unittest.main()
