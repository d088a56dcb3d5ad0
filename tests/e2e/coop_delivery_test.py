"""The text grab, deliver-next and a terminal target on the real program:
what other programs see of the clipboard, the keys and the Coop."""
import json
import os
import subprocess
import unittest

from apps import (PasteTarget, Terminal, coop_index, coop_waiting, own_selection, selection_text,
                  until)
from delivery_test import BUILD
from human import Hand
from procs import Lines, stop
from xsession import session


class CoopRoads(unittest.TestCase):
    def setUp(self):
        self._x = session(compositor=True)
        self.env = self._x.__enter__()
        self.addCleanup(self._x.__exit__, None, None, None)

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, text=True, **kw)
        self.addCleanup(stop, p)
        return p

    def start_tarvo(self, destinations=None):
        data = os.path.join(self.env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True, "destinations": destinations or {}}, f)
        tarvo = self.spawn([os.path.join(BUILD, "tarvo")], stderr=subprocess.STDOUT)
        out = Lines(tarvo)
        out.wait_for(r"Tarvo web: overlay init complete", 30)
        return out, data

    def test_grab_keeps_the_clipboard_and_deliver_next_types_it_exactly(self):
        text = "h\u00e9llo, grab \u2713"
        source = PasteTarget(self.env, "Grab source", text="  " + text + "  ")
        self.addCleanup(source.close)
        sink = PasteTarget(self.env, "Grab sink")
        self.addCleanup(sink.close)
        out, data = self.start_tarvo()

        # Another program owns the clipboard before the grab.
        own_selection(self.env, "before words")

        source.focus()
        hand = Hand(self.env)
        hand.key("ctrl+a")
        until("the selection", lambda: selection_text(self.env, "primary"),
              lambda t: t == "  " + text + "  ")
        hand.key("alt+c")
        out.wait_for(r"Coop: text enqueued, 1 waiting", 15)

        entry = coop_waiting(data)[-1]
        self.assertEqual((entry["kind"], entry["method"], entry["outcome"], entry["source"]),
                         ("text", "text", "gathered", "paste_target"))
        with open(os.path.join(data, "Coop", "active", entry["id"] + ".txt"),
                  encoding="utf-8") as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(selection_text(self.env), "before words")
        self.assertFalse([l for l in out.seen if "clipboard" in l and "Tarvo note" in l])

        sink.focus()
        hand.key("alt+v")
        until("the text in the sink", sink.text, lambda t: t == text)
        idx = until("the Coop emptied", lambda: coop_index(data), lambda i: not i["waiting"], 10)
        self.assertEqual(idx["archived"][-1]["outcome"], "delivered")

    def test_a_snip_into_xterm_sends_it_no_key(self):
        term = Terminal(self.env, "xterm", title="Shell")
        self.addCleanup(term.close)
        out, data = self.start_tarvo()
        term.focus()
        hand = Hand(self.env)
        hand.drag((100, 150), (300, 250), button=8, release=False)
        out.wait_for(r"snip timing: ")
        hand.move(500, 450)
        hand.finish_drag(8)
        out.wait_for(r"Coop: snip enqueued")

        self.assertEqual(term.before_mark(hand), b"")
        self.assertIn("image/png", selection_text(self.env, target="TARGETS").split())
        entry = coop_waiting(data)[-1]
        self.assertEqual((entry["outcome"], entry["target"]), ("undeliverable", "xterm"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
