"""Tarvo Mode on a real X server (Xvfb + openbox + xcompmgr): the summon
hotkey arms it, the session's own arrow is what another program's window
shows, a Ctrl+left drag cuts, and ending the session gives the theme's
cursors back."""
import json
import os
import subprocess
import time
import unittest

from procs import Lines, program_data, run
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
PROBE = os.path.join(BUILD, "tests", "e2e", "cursor_probe")
WINDOW = (600, 300, 400, 300)  # another program's window, with the theme's arrow

FILL = (217, 79, 61)


def cursor(env):
    """The cursor shown now, as any program reads it (premultiplied ARGB)."""
    r = subprocess.run([PROBE, "read"], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("the cursor cannot be read: " + r.stderr.strip())
    return json.loads(r.stdout)


def argb(c, col, row):
    v = c["argb"][row * c["width"] + col]
    return (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255


class Session(unittest.TestCase):
    def start(self, session_pointer):
        ctx = session(compositor=True)
        self.env = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        data = program_data(self.env, {"seen_welcome": True, "session_pointer": session_pointer})
        self.coop = os.path.join(data, "Coop", "index.json")
        probe = subprocess.Popen([PROBE, "window"] + [str(v) for v in WINDOW] + ["left_ptr"],
                                 env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(probe.wait, 5)
        self.addCleanup(probe.terminate)
        self.assertTrue(probe.stdout.readline().startswith("ready"))
        host = subprocess.Popen([TARVO], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        self.addCleanup(host.wait, 10)
        self.addCleanup(host.terminate)
        self.out = Lines(host.stdout)
        self.out.wait_for(r"Tarvo web: overlay init complete")
        x, y, w, h = WINDOW
        self.over = (x + w // 2, y + h // 2)
        self.point(*self.over)

    def point(self, x, y):
        run(self.env, "xdotool", "mousemove", str(x), str(y))
        time.sleep(0.3)

    def cursor_over_window(self):
        # A move makes the server pick the cursor again.
        self.point(self.over[0] + 1, self.over[1])
        self.point(*self.over)
        return cursor(self.env)

    def test_ctrl_space_arms_a_ctrl_drag_cuts_and_ending_puts_the_arrow_back(self):
        self.start(session_pointer=False)
        theme = self.cursor_over_window()
        self.assertEqual(theme["name"], "left_ptr")

        run(self.env, "xdotool", "key", "ctrl+space")
        self.out.wait_for(r"Tarvo follow_start\(summon\)")
        time.sleep(0.5)  # the hook takes Ctrl+left from here

        # A Ctrl+left drag over another program's window cuts.
        self.point(650, 350)
        run(self.env, "xdotool", "keydown", "ctrl", "mousedown", "1")
        self.out.wait_for(r"snip timing: capture=\d+ms")
        self.point(750, 400)
        self.point(850, 470)
        run(self.env, "xdotool", "mouseup", "1", "keyup", "ctrl")
        cut = self.out.wait_for(r"Tarvo cut: hook=\((\d+),(\d+)\)->\((\d+),(\d+)\).* left_drag=true")
        self.assertEqual(tuple(int(v) for v in cut.groups()), (650, 350, 850, 470))
        # The session cut waits in the pen for its countdown, then goes on.
        held = time.time()
        self.out.wait_for(r"Tarvo pen holds the cut: 200x120 token=1 countdown=4200ms")
        self.assertFalse(os.path.exists(self.coop) and json.load(open(self.coop))["waiting"])
        self.out.wait_for(r"Coop: snip enqueued")
        self.assertGreater(time.time() - held, 3.5)
        with open(self.coop) as f:
            entry = json.load(f)["waiting"][-1]
        self.assertEqual(entry["method"], "session")
        # The bird comes back for the next cut.
        self.out.wait_for(r"Tarvo follow_start\(return\)")

        run(self.env, "xdotool", "key", "ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")
        after = self.cursor_over_window()
        self.assertEqual((after["name"], after["width"], after["height"]),
                         (theme["name"], theme["width"], theme["height"]))

    def test_another_programs_window_shows_the_session_arrow_until_the_session_ends(self):
        self.start(session_pointer=True)
        theme = self.cursor_over_window()
        run(self.env, "xdotool", "key", "ctrl+space")
        self.out.wait_for(r"Tarvo follow_start\(summon\)")
        time.sleep(0.5)
        ours = self.cursor_over_window()
        self.assertEqual((ours["width"], ours["height"], ours["xhot"], ours["yhot"]),
                         (32, 32, 2, 2))
        self.assertEqual(argb(ours, 4, 10), (255,) + FILL)
        self.assertEqual(argb(ours, 4, 0), (0, 0, 0, 0))
        # The fade band, premultiplied for the server: alpha 88 of paper white.
        self.assertEqual(argb(ours, 3, 0), (88, 88, 87, 85))
        run(self.env, "xdotool", "key", "ctrl+space")
        self.out.wait_for(r"Tarvo follow_stop")
        back = self.cursor_over_window()
        self.assertEqual((back["width"], back["height"]), (theme["width"], theme["height"]))


if __name__ == "__main__":
    unittest.main()
