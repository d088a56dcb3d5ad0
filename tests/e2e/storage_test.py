"""The real program with its data folder on a small file system that fills up:
a snip the Coop cannot save is said to be only on the clipboard, nothing is
half written, and the index already on disk stays whole; an archive that
cannot be written is said to last until Tarvo quits. And a damaged
settings.json: told on the perch, kept aside, its Never rule still kept."""
import json
import os
import subprocess
import unittest

from apps import PasteTarget, coop_index, cut, until
from delivery_test import BUILD, xclip
from hub_scale_test import COOP_NAV, FIRST_ARCHIVE, FIRST_THUMB, near, pixel
from human import Hand
from procs import Lines, run, stop, wait_until
from xsession import session

NOTE = "The Coop couldn\u2019t save that snip \u2014 it\u2019s only on your clipboard"
CHANGE_NOTE = "The Coop couldn\u2019t save that change \u2014 it lasts until Tarvo quits"


def fill(folder):
    """Fills the file system under folder to the last byte."""
    path = os.path.join(folder, "filler")
    # Unbuffered: each write meets the full disk itself.
    with open(path, "ab", buffering=0) as f:
        for size in (65536, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError:
                pass
    return path


class FullDisk(unittest.TestCase):
    def setUp(self):
        self._x = session(compositor=True)
        self.env = self._x.__enter__()
        self.addCleanup(self._x.__exit__, None, None, None)
        self.data_home = os.path.join(self.env["HOME"], "small")
        os.makedirs(self.data_home)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tarvo-small",
                            self.data_home], capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest(f"no small file system to fill: {r.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", self.data_home], check=False)

    def start(self, data, settings_text):
        """Tarvo on the small file system, with these stored settings."""
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w") as f:
            f.write(settings_text)
        env = dict(self.env, XDG_DATA_HOME=self.data_home)
        tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stop, tarvo)
        out = Lines(tarvo)
        out.wait_for(r"Tarvo web: overlay init complete", 30)
        return env, out

    def test_a_snip_on_a_full_disk_is_said_to_be_only_on_the_clipboard(self):
        target = PasteTarget(self.env, "Full disk target")
        self.addCleanup(target.close)
        data = os.path.join(self.data_home, "com.tarvo.desktop")
        # A never-tier target: the road that says "snip's in the Coop".
        env, out = self.start(data, json.dumps(
            {"seen_welcome": True, "destinations": {"paste_target": "never"}}))
        hand = Hand(env)

        target.focus()
        cut(hand, out, (100, 150), (300, 300))
        out.wait_for(r"Coop: snip enqueued, 1 waiting")
        kept = coop_index(data)
        self.assertEqual(len(kept["waiting"]), 1)
        self.assertEqual(os.stat(os.path.join(data, "Coop")).st_mode & 0o777, 0o700)

        filler = fill(self.data_home)
        target.focus()
        cut(hand, out, (120, 170), (420, 400))
        out.wait_for(r"Coop: failed to save snip image, left on clipboard only")
        out.wait_for(r"Tarvo note: <span class=\"bad\">" + NOTE)
        # The overlay's pill says it too, and nothing flies into the Coop.
        until("the note over the cut", lambda: subprocess.run(
            ["import", "-window", "root", os.path.join(self.env["HOME"], "full.png")],
            env=env, timeout=30).returncode, lambda rc: rc == 0)
        self.assertFalse([l for l in out.seen if "Coop: snip enqueued, 2" in l])
        self.assertFalse([l for l in out.seen if "no-fly zone" in l])
        self.assertIn("image/png", xclip(env, "TARGETS").split())
        self.assertEqual(coop_index(data), kept)
        active = os.path.join(data, "Coop", "active")
        self.assertEqual(sorted(os.listdir(active)),
                         sorted([kept["waiting"][0]["id"] + ".png",
                                 kept["waiting"][0]["id"] + ".thumb.png"]))

        # Room again: the next snip is kept, beside the first.
        os.truncate(filler, 0)
        target.focus()
        cut(hand, out, (140, 190), (340, 330))
        out.wait_for(r"Coop: snip enqueued, 2 waiting")
        self.assertEqual(len(coop_index(data)["waiting"]), 2)

    def test_an_unreadable_settings_file_is_told_and_its_never_rule_kept(self):
        target = PasteTarget(self.env, "Never target")
        self.addCleanup(target.close)
        data = os.path.join(self.data_home, "com.tarvo.desktop")
        # One stray brace after a whole file, as a hand edit leaves it.
        valid = json.dumps({"seen_welcome": True, "destinations": {"paste_target": "never"}})
        env, out = self.start(data, valid + "}")
        out.wait_for(r"Tarvo note: <span class=\"bad\">Tarvo couldn\u2019t read its settings file "
                     r"\(.*\), so the settings it couldn\u2019t read are back to their defaults\. "
                     r"The old file is kept as settings\.json\.bad-\d+ in Tarvo\u2019s data folder", 30)
        aside = [n for n in os.listdir(data) if n.startswith("settings.json.bad-")]
        self.assertEqual(len(aside), 1, os.listdir(data))
        with open(os.path.join(data, aside[0])) as f:
            self.assertEqual(f.read(), valid + "}")
        self.assertFalse([l for l in out.seen if "welcome" in l.lower() and "show" in l.lower()])

        hand = Hand(env)
        target.focus()
        cut(hand, out, (100, 150), (300, 300))
        out.wait_for(r"Coop: snip enqueued, 1 waiting")
        self.assertFalse([l for l in target.lines.seen if l.startswith("IMAGE")])

    def test_an_archive_on_a_full_disk_is_said_to_last_until_quit(self):
        data = os.path.join(self.data_home, "com.tarvo.desktop")
        env, out = self.start(data, json.dumps({"seen_welcome": True}))
        hand = Hand(env)
        # A cut of the bare desktop has no target: it waits in the Coop.
        cut(hand, out, (100, 150), (300, 300))
        out.wait_for(r"Coop: snip enqueued, 1 waiting")
        fill(self.data_home)

        hub = wait_until("the hub window", lambda: [
            l.split()[0] for l in run(env, "wmctrl", "-l").splitlines()
            if l.endswith(" Tarvo")], 30)[0]
        run(env, "wmctrl", "-ia", hub)
        wait_until("the hub on screen",
                   lambda: not near(pixel(env, *COOP_NAV), (128, 128, 128)), 40)
        hand.click(*COOP_NAV)
        wait_until("the snip's tile", lambda: near(pixel(env, *FIRST_THUMB), (128, 128, 128)), 40)
        hand.click(*FIRST_ARCHIVE)
        out.wait("Coop: snip ", 30, until=lambda l: l.endswith(" archived"))
        out.wait_for(r"Coop: failed to write index.json")
        out.wait_for(r"Tarvo note: <span class=\"bad\">" + CHANGE_NOTE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
