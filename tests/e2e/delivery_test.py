"""Delivery on a real X server: the clipboard owner, the paste keys, typed
text and the focused element, seen from other programs."""
import json
import os
import subprocess
import time
import unittest

from apps import PasteTarget, activate_title, coop_waiting, cut, own_selection
from human import Hand
from procs import Lines, stop
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
E2E = os.path.join(BUILD, "tests", "e2e")
MARKERS = ["ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory",
           "CanUploadToCloudClipboard", "x-kde-passwordManagerHint"]


class Probe:
    def __init__(self, env):
        self.p = subprocess.Popen([os.path.join(E2E, "delivery_probe")], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __call__(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().rstrip("\n")

    def close(self):
        try:
            self("quit")
        except (BrokenPipeError, ValueError):
            pass
        self.p.wait(10)
        self.p.stdin.close()
        self.p.stdout.close()


def xclip(env, target, binary=False):
    r = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], env=env,
                       capture_output=True, timeout=10)
    return r.stdout if binary else r.stdout.decode()


class Backends(unittest.TestCase):
    """One X session for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls._x = session(compositor=True)
        cls.env = cls._x.__enter__()
        # The focus test reads its text view.
        cls.target = PasteTarget(cls.env, accessible=True)
        cls.lines = cls.target.lines
        cls.probe = Probe(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()
        cls.target.close()
        cls._x.__exit__(None, None, None)

    def test_private_image_offers_png_and_the_markers(self):
        self.assertEqual(self.probe("image 640 480"), "OK")
        targets = xclip(self.env, "TARGETS").split()
        self.assertIn("image/png", targets)
        for m in MARKERS:
            self.assertIn(m, targets)
        self.assertEqual(xclip(self.env, "x-kde-passwordManagerHint"), "secret")
        self.assertEqual(xclip(self.env, "CanIncludeInClipboardHistory", binary=True), b"\0\0\0\0")

    def test_plain_text_has_no_markers_until_marked(self):
        self.assertEqual(self.probe("plain-text h\u00e9llo"), "OK")
        targets = xclip(self.env, "TARGETS").split()
        self.assertIn("UTF8_STRING", targets)
        self.assertFalse(set(MARKERS) & set(targets))
        self.assertEqual(xclip(self.env, "UTF8_STRING"), "h\u00e9llo")
        self.assertEqual(self.probe("mark"), "OK")
        self.assertIn("x-kde-passwordManagerHint", xclip(self.env, "TARGETS").split())

    def test_large_image_goes_incrementally_and_intact(self):
        # Noisy pixels: the PNG is well above the 1 MiB the owner puts in one property.
        self.assertEqual(self.probe("image 3000 2000"), "OK")
        png = xclip(self.env, "image/png", binary=True)
        self.assertGreater(len(png), 3 << 19)
        size = subprocess.run(["identify", "-format", "%wx%h", "png:-"], input=png,
                              capture_output=True, timeout=20).stdout.decode()
        self.assertEqual(size, "3000x2000")

    def test_paste_keys_deliver_the_image_to_the_target(self):
        self.lines.drain()
        self.assertEqual(self.probe("image 1920 1080"), "OK")
        self.assertEqual(self.probe("paste"), "OK")
        line = self.lines.wait("IMAGE")
        mime, _, size = line.split()[1:4]
        self.assertEqual((mime, size), ("image/png", "1920x1080"))

    def test_typed_unicode_arrives_exactly(self):
        self.lines.drain()
        self.assertEqual(self.probe("type  h\u00e9llo \u2713"), "OK")
        line = self.lines.wait("TEXT", until=lambda l: "\u2713" in json.loads(l[5:]))
        self.assertTrue(json.loads(line[5:]).endswith(" h\u00e9llo \u2713"), line)

    def test_reads_another_programs_text(self):
        own_selection(self.env, "from xclip \u00fc")
        self.assertEqual(self.probe("get-text"), "TEXT from xclip \u00fc")
        self.assertEqual(self.probe("get-image"), "NONE")

    def test_focused_text_view_reads_as_an_edit(self):
        activate_title(self.env, "Paste target")
        # The target registers with the accessibility bus on its own time.
        deadline = time.time() + 10
        answer = self.probe("focus")
        while not answer.startswith("FOCUS Edit|") and time.time() < deadline:
            time.sleep(0.2)
            answer = self.probe("focus")
        self.assertTrue(answer.startswith("FOCUS Edit|"), answer)

    def test_focus_events_keep_the_last_focus_without_a_search(self):
        other = PasteTarget(self.env, "Other target", accessible=True)
        try:
            self.probe("last-focus")  # starts the listener
            time.sleep(1.0)
            # Each switch of the window in front is a focus event of its text view.
            for title, pid in (("Paste target", self.target.proc.pid),
                               ("Other target", other.proc.pid),
                               ("Paste target", self.target.proc.pid)):
                activate_title(self.env, title)
                want = f"LAST {pid}|Edit|"
                answer = self.probe("last-focus")
                deadline = time.time() + 5
                while not answer.startswith(want) and time.time() < deadline:
                    time.sleep(0.1)
                    answer = self.probe("last-focus")
                self.assertTrue(answer.startswith(want), f"{answer!r}, wanted {want!r}")
        finally:
            other.close()


class MainRoad(unittest.TestCase):
    """The real program: a trigger drag over the screen freezes it, cuts the
    rectangle and delivers it into the window the user came from, which is a
    paste target of ours with the tier each run gives it."""

    @classmethod
    def setUpClass(cls):
        cls._x = session(compositor=True)
        cls.env = cls._x.__enter__()
        cls.target = PasteTarget(cls.env)
        cls.lines = cls.target.lines

    @classmethod
    def tearDownClass(cls):
        cls.target.close()
        cls._x.__exit__(None, None, None)

    def cut_into_target(self, tier):
        """One run of the program with the target at this tier: a 400x300 drag.
        Answers the program's output and its data folder."""
        data_home = os.path.join(self.env["HOME"], tier)
        data = os.path.join(data_home, "com.tarvo.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True, "destinations": {"paste_target": tier}}, f)
        env = dict(self.env, XDG_DATA_HOME=data_home)
        tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stop, tarvo)
        out = Lines(tarvo)
        out.wait_for(r"Tarvo web: overlay init complete", 30)
        self.target.focus()
        self.lines.drain()
        cut(Hand(env), out, (100, 150), (500, 450))
        out.wait_for(r"Coop: snip enqueued")
        return out, data

    def pasted(self, out):
        """The target's IMAGE line split, once it has one; a paste that got no
        image shows the program's own account of it."""
        image = self.lines.wait("IMAGE", timeout=10).split()
        if image[3] != "400x300":
            raise AssertionError(f"{' '.join(image)} pasted; the program said:\n"
                                 + "\n".join(out.seen))
        return image

    def last_entry(self, data):
        return coop_waiting(data)[-1]

    def test_always_tier_lands_the_cut_in_the_target(self):
        out, data = self.cut_into_target("always")
        self.assertEqual(self.pasted(out)[1], "image/png")
        targets = xclip(self.env, "TARGETS").split()
        self.assertIn("image/png", targets)
        for m in MARKERS:
            self.assertIn(m, targets)
        entry = self.last_entry(data)
        self.assertEqual((entry["outcome"], entry["target"]), ("delivered", "paste_target"))
        with open(os.path.join(data, "insights", "events.jsonl")) as f:
            events = [json.loads(l) for l in f if l.strip()]
        self.assertEqual([e["outcome"] for e in events], ["delivered"])

    def test_never_tier_keeps_the_cut_in_the_coop(self):
        out, data = self.cut_into_target("never")
        out.wait_for(r"Tarvo: paste_target is a Never destination, routing to the Coop")
        self.assertEqual(self.last_entry(data)["outcome"], "undeliverable")
        time.sleep(1.0)
        self.assertFalse([l for l in self.lines.drain() if l.startswith("IMAGE")])

    def test_ask_tier_is_pasted_but_unconfirmed(self):
        out, data = self.cut_into_target("ask")
        self.pasted(out)
        self.assertEqual(self.last_entry(data)["outcome"], "unconfirmed")


class NoAccessibilityBus(unittest.TestCase):
    def test_focus_query_answers_without_a_bus(self):
        with session(a11y=False) as xenv:
            # A bus address that leads nowhere: without any address the bus
            # library would start a bus of its own on the display.
            env = dict(xenv, DBUS_SESSION_BUS_ADDRESS="unix:path="
                       + os.path.join(xenv["XDG_RUNTIME_DIR"], "no-bus"))
            probe = Probe(env)
            try:
                self.assertEqual(probe("focus"), "ERR no accessibility bus")
                self.assertEqual(probe("focus"), "ERR no accessibility bus")
            finally:
                probe.close()
            self.assertEqual(probe.p.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
