"""Delivery into real terminals on a real X server: a grab there sends no key,
a snip sends the shell no byte, and a text round arrives as one paste."""
import ctypes
import json
import os
import subprocess
import threading
import time
import unittest

from apps import (PasteTarget, Terminal, coop_index, coop_waiting, own_selection, selection_text,
                  until)
from human import Hand
from procs import Lines, stop
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]


class TarvoSession(unittest.TestCase):
    """A private session with the real program running in it."""

    def setUp(self):
        self._x = session(compositor=True)
        self.env = self._x.__enter__()
        self.addCleanup(self._x.__exit__, None, None, None)
        self.hand = Hand(self.env)

    def start_tarvo(self, destinations=None):
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True, "destinations": destinations or {}}, f)
        tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stop, tarvo)
        self.out = Lines(tarvo)
        self.out.wait_for(r"Tarvo web: overlay init complete", 30)
        return self.out

    def open(self, app):
        self.addCleanup(app.close)
        return app

    def stored_text(self, entry):
        with open(os.path.join(self.data, "Coop", "active", entry["id"] + ".txt"),
                  encoding="utf-8") as f:
            return f.read()


class Terminals(TarvoSession):
    def test_a_grab_in_xterm_sends_no_key_and_keeps_its_selection(self):
        term = self.open(Terminal(self.env, "xterm", signals=True, show="survivor words"))
        out = self.start_tarvo()
        own_selection(self.env, "the user's own")
        term.focus()
        self.hand.multi_click(*term.center(), count=3)
        until("the terminal's selection", lambda: selection_text(self.env, "primary"),
              lambda t: t.strip() == "survivor words")
        self.hand.key("alt+c")
        out.wait_for(r"Coop: text enqueued, 1 waiting", 15)

        self.assertTrue(term.alive(), "the program in the terminal was interrupted")
        self.assertNotIn(b"\x03", term.received())
        entry = coop_waiting(self.data)[-1]
        self.assertEqual((entry["kind"], entry["source"]), ("text", "xterm"))
        self.assertEqual(self.stored_text(entry), "survivor words")
        self.assertEqual(selection_text(self.env), "the user's own")

    def test_a_snip_into_lxterminal_sends_its_shell_no_byte(self):
        term = self.open(Terminal(self.env, "lxterminal", title="Shell"))
        out = self.start_tarvo()
        term.focus()
        self.hand.drag((100, 150), (300, 250), button=8, release=False)
        out.wait_for(r"snip timing: ")
        self.hand.move(500, 450)
        self.hand.finish_drag(8)
        out.wait_for(r"Coop: snip enqueued")

        self.assertEqual(term.before_mark(self.hand), b"")
        entry = coop_waiting(self.data)[-1]
        self.assertEqual((entry["outcome"], entry["target"]), ("undeliverable", "lxterminal"))

    def test_a_two_line_text_round_arrives_as_one_paste_and_runs_nothing(self):
        lines = "echo one\r\necho two"
        source = self.open(PasteTarget(self.env, "Grab source", text=lines))
        out = self.start_tarvo()
        for n, kind in enumerate(Terminal.KINDS, 1):
            with self.subTest(kind):
                term = self.open(Terminal(self.env, kind, title=f"{kind} shell", bracketed=True))
                source.focus()
                self.hand.key("ctrl+a")
                until("the selection", lambda: selection_text(self.env, "primary"),
                      lambda t: t == lines)
                self.hand.key("alt+c")
                out.wait_for(r"Coop: text enqueued, 1 waiting", 15, nth=n)

                term.focus()
                self.hand.key("alt+v")
                got = term.wait_for(b"\x1b[201~")
                # One bracketed paste with the lines in it, a CRLF as one break,
                # and not a key outside it: the shell runs nothing.
                self.assertRegex(got, rb"^\x1b\[200~echo one[\r\n]echo two\x1b\[201~$")
                until("the round archived", lambda: coop_index(self.data),
                      lambda i: not i["waiting"], 10)
                self.assertEqual(coop_index(self.data)["archived"][-1]["outcome"], "delivered")
                term.close()


    def test_a_text_round_into_xterm_gives_the_clipboard_and_primary_back(self):
        lines = "echo kept\r\necho apart"
        source = self.open(PasteTarget(self.env, "Grab source", text=lines))
        term = self.open(Terminal(self.env, "xterm", title="xterm shell", bracketed=True))
        out = self.start_tarvo()
        source.focus()
        self.hand.key("ctrl+a")
        until("the selection", lambda: selection_text(self.env, "primary"), lambda t: t == lines)
        self.hand.key("alt+c")
        out.wait_for(r"Coop: text enqueued, 1 waiting", 15)
        # The user copies something of their own before the round goes out.
        own_selection(self.env, "the user's clipboard")
        own_selection(self.env, "the user's selection", "primary")

        term.focus()
        self.hand.key("alt+v")
        got = term.wait_for(b"\x1b[201~")
        self.assertRegex(got, rb"^\x1b\[200~echo kept[\r\n]echo apart\x1b\[201~$")
        until("the round archived", lambda: coop_index(self.data), lambda i: not i["waiting"], 10)
        self.assertEqual(selection_text(self.env), "the user's clipboard")
        self.assertEqual(selection_text(self.env, "primary"), "the user's selection")


    def test_a_refused_deliver_next_names_the_terminal_on_screen(self):
        term = self.open(Terminal(self.env, "xterm", title="Shell"))
        out = self.start_tarvo({"xterm": "never"})
        term.focus()
        self.hand.drag((100, 150), (300, 250), button=8, release=False)
        out.wait_for(r"snip timing: ")
        self.hand.move(500, 450)
        self.hand.finish_drag(8)
        out.wait_for(r"Coop: snip enqueued")
        # Named by its desktop entry, in words for a Never rule, where the
        # user is.
        term.focus()
        self.hand.key("alt+v")
        out.wait_for(r"Tarvo note: XTerm is set to Never \u2014 the snip stays in the Coop", 15)
        self.assertEqual(len(coop_waiting(self.data)), 1)
        self.assertEqual(term.before_mark(self.hand), b"")


class HeldKeysAndFields(TarvoSession):
    def cut_into(self, target, hold_alt_after=0.0):
        """A fast-lane cut (Alt + left drag) over the target, Alt held
        `hold_alt_after` seconds past the release."""
        x, y, w, h = target.geometry()
        a, b = (x + 20, y + 40), (x + w // 2, y + h // 2)
        self.hand.drag(a, b, button=1, modifiers="alt", release=False)
        self.hand.finish_drag(1)
        if hold_alt_after:
            time.sleep(hold_alt_after)
        self.hand.keyup("alt")

    def test_alt_held_after_the_release_still_pastes_exactly_ctrl_v(self):
        target = self.open(PasteTarget(self.env))
        out = self.start_tarvo({"paste_target": "always"})
        target.focus()
        self.cut_into(target, hold_alt_after=1.5)
        target.lines.wait_for(r"^IMAGE image/png", 20)
        out.wait_for(r"Coop: snip enqueued")
        self.assertIn("KEY v ctrl", target.keys())
        self.assertFalse([k for k in target.keys() if k.startswith("REFUSED")], target.keys())
        self.assertEqual(coop_waiting(self.data)[-1]["outcome"], "delivered")

    def test_a_gtk_text_view_set_to_smart_takes_the_paste(self):
        target = self.open(PasteTarget(self.env, accessible=True))
        out = self.start_tarvo({"paste_target": "smart"})
        target.focus()
        self.hand.drag((100, 150), (300, 250), button=8, release=False)
        out.wait_for(r"snip timing: ")
        self.hand.move(*target.center())
        self.hand.finish_drag(8)
        target.lines.wait_for(r"^IMAGE image/png", 20)
        out.wait_for(r"Coop: snip enqueued")
        self.assertEqual(coop_waiting(self.data)[-1]["outcome"], "delivered")


class ServerGrabs(threading.Thread):
    """Another client that grabs the X server for 100 ms at a time, as a busy
    desktop's screen recorder or window manager does."""

    def __init__(self, env):
        super().__init__(daemon=True)
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for f in ("XGrabServer", "XUngrabServer", "XCloseDisplay"):
            getattr(self.x, f).argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.d = self.x.XOpenDisplay(env["DISPLAY"].encode())
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            self.x.XGrabServer(self.d)
            self.x.XSync(self.d, 0)
            time.sleep(0.1)
            self.x.XUngrabServer(self.d)
            self.x.XSync(self.d, 0)
            time.sleep(0.005)

    def stop(self):
        self.stopping.set()
        self.join(10)
        self.x.XCloseDisplay(self.d)


class LoadedServer(TarvoSession):
    def test_every_snip_is_recorded_as_what_the_clipboard_and_target_got(self):
        target = self.open(PasteTarget(self.env))
        out = self.start_tarvo({"paste_target": "always"})
        target.focus()
        grabs = ServerGrabs(self.env)
        grabs.start()
        self.addCleanup(grabs.stop)
        x, y, w, h = target.geometry()
        for n in range(1, 5):
            self.hand.drag((x + 20 + n * 5, y + 40), (x + w // 2, y + h // 2), button=8,
                           release=False)
            out.wait_for(r"snip timing: ", nth=n)
            self.hand.move(x + w // 2 + 30, y + h // 2 + 20)
            self.hand.finish_drag(8)
            out.wait_for(r"Coop: snip enqueued", 30, nth=n)
            entry = coop_waiting(self.data)[-1]
            if entry["outcome"] == "delivered":
                done = sum(e["outcome"] == "delivered" for e in coop_waiting(self.data))
                target.lines.wait_for(r"^IMAGE image/png", 20, nth=done)
            else:
                # Refused: then the clipboard must not hold it after all.
                self.assertEqual(entry["outcome"], "undeliverable")
                self.assertTrue([l for l in out.seen if "clipboard refused the image" in l])
                time.sleep(0.5)
                targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS",
                                          "-o"], env=self.env, capture_output=True, text=True,
                                         timeout=20).stdout.split()
                self.assertNotIn("image/png", targets)
            target.focus()
        images = [l for l in target.lines.seen if l.startswith("IMAGE ")]
        delivered = [e for e in coop_waiting(self.data) if e["outcome"] == "delivered"]
        self.assertEqual(len(images), len(delivered))


if __name__ == "__main__":
    unittest.main(verbosity=2)
