"""The text grab, deliver-next and a terminal target on the real program:
what other programs see of the clipboard, the keys and the Coop."""
import json
import os
import subprocess
import time
import unittest

from delivery_test import BUILD, E2E
from procs import Lines, stop, xdotool
from xsession import session


def xclip_out(env, target="UTF8_STRING"):
    r = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], env=env,
                       capture_output=True, timeout=10)
    return r.stdout.decode(errors="replace")


def activate(env, title):
    xdotool(env, "search", "--sync", "--name", f"^{title}$", "windowactivate", "--sync")
    time.sleep(0.3)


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

    def index(self, data):
        with open(os.path.join(data, "Coop", "index.json")) as f:
            return json.load(f)

    def test_grab_keeps_the_clipboard_and_deliver_next_types_it_exactly(self):
        source = self.spawn([os.path.join(E2E, "paste_target"), "Grab source"])
        src = Lines(source)
        src.wait("READY", timeout=20)
        sink = self.spawn([os.path.join(E2E, "paste_target"), "Grab sink"])
        dst = Lines(sink)
        dst.wait("READY", timeout=20)
        out, data = self.start_tarvo()

        # Another program owns the clipboard before the grab.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=self.env,
                       input="before words".encode(), timeout=10, check=True)
        self.assertEqual(xclip_out(self.env), "before words")

        activate(self.env, "Grab source")
        text = "h\u00e9llo, grab \u2713"
        # xdotool binds a spare key for each character the layout lacks and
        # takes it back at once; a loaded receiver that looks the key up late
        # then drops that character. The source is typed again until it holds
        # the text, so the grab starts from what the test means.
        for attempt in range(3):
            xdotool(self.env, "type", "--delay", "20", "  " + text + "  ")
            line = src.wait("TEXT", timeout=10, until=lambda l: "grab" in l and l.endswith('  "'))
            if json.loads(line[5:]) == "  " + text + "  ":
                break
            xdotool(self.env, "key", "ctrl+a", "BackSpace")
            src.wait("TEXT", timeout=10, until=lambda l: l == 'TEXT ""')
        else:
            self.fail(f"the source never held the typed text: {line}")
        xdotool(self.env, "key", "ctrl+a")
        time.sleep(0.3)
        xdotool(self.env, "key", "alt+c")
        out.wait_for(r"Coop: text enqueued, 1 waiting", 15)

        entry = self.index(data)["waiting"][-1]
        self.assertEqual((entry["kind"], entry["method"], entry["outcome"], entry["source"]),
                         ("text", "text", "gathered", "paste_target"))
        with open(os.path.join(data, "Coop", "active", entry["id"] + ".txt"),
                  encoding="utf-8") as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(xclip_out(self.env), "before words")
        self.assertFalse([l for l in out.seen if "clipboard" in l and "Tarvo note" in l])

        activate(self.env, "Grab sink")
        dst.drain()
        xdotool(self.env, "key", "alt+v")
        seen = []
        deadline = time.time() + 15
        while time.time() < deadline and (not seen or seen[-1] != text):
            seen += [json.loads(l[5:]) for l in dst.drain() if l.startswith("TEXT ")]
            time.sleep(0.05)
        out.drain()
        self.assertEqual(seen[-1:], [text], "\n".join(out.seen[-15:]))
        deadline = time.time() + 10
        while self.index(data)["waiting"] and time.time() < deadline:
            time.sleep(0.1)
        idx = self.index(data)
        self.assertEqual(idx["waiting"], [])
        self.assertEqual(idx["archived"][-1]["outcome"], "delivered")

    def test_a_snip_into_xterm_sends_it_no_key(self):
        keys = os.path.join(self.env["HOME"], "xterm-keys")
        open(keys, "w").close()
        # Raw mode: every byte the terminal receives, a ^V included, reaches the file.
        self.spawn(["xterm", "-geometry", "80x24+1000+100", "-title", "Shell", "-e", "sh", "-c",
                    f"stty raw -echo; exec dd bs=1 of={keys} 2>/dev/null"],
                   stderr=subprocess.DEVNULL)
        xdotool(self.env, "search", "--sync", "--name", "^Shell$")
        out, data = self.start_tarvo()
        activate(self.env, "Shell")
        xdotool(self.env, "mousemove", "100", "150")
        xdotool(self.env, "mousedown", "8")
        out.wait_for(r"Tarvo backdrop ready")
        for args in (["mousemove", "300", "250"], ["mousemove", "500", "450"], ["mouseup", "8"]):
            xdotool(self.env, *args)
        out.wait_for(r"Coop: snip enqueued")
        time.sleep(1.0)

        with open(keys, "rb") as f:
            self.assertEqual(f.read(), b"")
        self.assertIn("image/png", xclip_out(self.env, "TARGETS").split())
        entry = self.index(data)["waiting"][-1]
        self.assertEqual((entry["outcome"], entry["target"]), ("undeliverable", "xterm"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
