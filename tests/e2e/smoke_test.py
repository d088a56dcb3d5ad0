"""The real binary starts, a page loads from the app scheme and a command
round-trips, and a second launch hands over and exits."""
import os
import subprocess
import sys
import time
import unittest

from xsession import session, snapshot

BUILD = os.environ["TARVO_BUILD_DIR"]


class Smoke(unittest.TestCase):
    def test_page_loads_and_commands_round_trip(self):
        with session() as env:
            r = subprocess.run([os.path.join(BUILD, "tests", "e2e", "smoke_host")], env=env,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            line = [l for l in r.stdout.splitlines() if l.startswith("SMOKE ")]
            self.assertEqual(len(line), 1, r.stdout + r.stderr)
            self.assertIn('window=smoke', line[0])
            self.assertIn('"x":42', line[0])
            self.assertIn('"s":"h\u00e9llo \u2713"', line[0])
            self.assertIn('"rejected":"string:command no_such_command not found"', line[0])
            self.assertIn('"refused":"string:snip not found in the Coop"', line[0])

    def test_second_launch_hands_over(self):
        with session() as env:
            tarvo = os.path.join(BUILD, "tarvo")
            first = subprocess.Popen([tarvo], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                lock = os.path.join(env["XDG_RUNTIME_DIR"], "com.tarvo.desktop.lock")
                deadline = time.time() + 20
                while not os.path.exists(lock) and time.time() < deadline:
                    time.sleep(0.1)
                time.sleep(1.0)
                self.assertIsNone(first.poll(), "the first instance ended early")
                before = {k: snapshot(env[k]) for k in ("XDG_DATA_HOME", "XDG_CONFIG_HOME")}
                started = time.time()
                second = subprocess.run([tarvo, "--flag", "/some/path", "https://example.invalid/"],
                                        env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                # It ends promptly instead of staying; the bound leaves room for a
                # loaded machine, where the first instance is still starting its pages.
                self.assertLess(time.time() - started, 20)
                after = {k: snapshot(env[k]) for k in ("XDG_DATA_HOME", "XDG_CONFIG_HOME")}
                self.assertEqual(before, after)
                time.sleep(0.5)
                self.assertIsNone(first.poll(), "the first instance ended after the hand-over")
            finally:
                os.kill(first.pid, 15)
                first.wait(10)

    def test_no_display_is_a_clear_error(self):
        with session(display=False) as env:
            r = subprocess.run([os.path.join(BUILD, "tarvo")], env=env, capture_output=True,
                               text=True, timeout=20)
            self.assertEqual(r.returncode, 101)
            self.assertIn("cannot open the X display", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
