"""The X11 triggers on a real X server: window queries, global hotkeys, the
mouse hook and the foreground tracker, driven with xdotool."""
import os
import queue
import subprocess
import threading
import time
import unittest

from xsession import temp_home, x_session

BUILD = os.environ["TARVO_BUILD_DIR"]
PROBE = os.path.join(BUILD, "tests", "e2e", "triggers_probe")


class Probe:
    """The probe program: one query a line, "OK ..." or "ERR ..." back; any
    other line it prints is an event, kept in order."""

    def __init__(self, env):
        self.proc = subprocess.Popen([PROBE], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     bufsize=1)
        self.lines = queue.Queue()
        self.events = []
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._drain, daemon=True).start()
        self.wait_line(lambda l: l == "READY")

    def _read(self, stream, q):
        for line in stream:
            q.put(line.rstrip("\n"))
        q.put(None)

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))

    def wait_line(self, pred, timeout=10):
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("probe: no matching line; events %r, stderr %r"
                                     % (self.events, self.stderr))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("probe ended; stderr %r" % self.stderr)
            if pred(line):
                return line
            self.events.append(line)

    def ask(self, query):
        self.proc.stdin.write(query + "\n")
        self.proc.stdin.flush()
        line = self.wait_line(lambda l: l == "OK" or l.startswith("OK ") or l.startswith("ERR "))
        return line

    def ok(self, query):
        line = self.ask(query)
        if not (line == "OK" or line.startswith("OK ")):
            raise AssertionError("%s: %s" % (query, line))
        return line[3:]

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(5)
        except Exception:
            self.proc.kill()
            self.proc.wait()


def wait_for(pred, timeout=10, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Triggers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._xs = x_session()
        cls.xenv = cls._xs.__enter__()
        cls._home = temp_home()
        cls.env = dict(cls.xenv, **cls._home.__enter__())
        cls.probe = Probe(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()
        cls._home.__exit__(None, None, None)
        cls._xs.__exit__(None, None, None)

    def xterm(self, title, geometry="40x10+100+100"):
        p = subprocess.Popen(["xterm", "-T", title, "-geometry", geometry], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (p.kill(), p.wait()))

        def find():
            r = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"], env=self.env,
                               capture_output=True, text=True)
            ids = r.stdout.split()
            return int(ids[0]) if ids else None
        wid = wait_for(find, what="xterm " + title)
        return p, wid

    def test_window_queries_of_an_xterm(self):
        p, wid = self.xterm("wq-xterm")
        wait_for(lambda: self.probe.ok("fg") == str(wid), what="xterm in front")
        self.assertEqual(self.probe.ok("pid %d" % wid), str(p.pid))
        self.assertEqual(os.path.basename(self.probe.ok("exe %d" % p.pid)), "xterm")
        self.assertEqual(self.probe.ok("title %d" % wid), "wq-xterm")
        x, y, w, h = map(int, self.probe.ok("rect %d" % wid).split())
        # The frame encloses the client, whose origin xdotool reports.
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)], env=self.env,
                             capture_output=True, text=True).stdout
        vals = dict(l.split("=") for l in geo.split())
        self.assertLessEqual(x, int(vals["X"]))
        self.assertLessEqual(y, int(vals["Y"]))
        self.assertGreaterEqual(w, int(vals["WIDTH"]))
        self.assertGreaterEqual(h, int(vals["HEIGHT"]))
        self.assertEqual(self.probe.ok("at %d %d" % (x + w // 2, y + h // 2)), str(wid))
        self.assertEqual(self.probe.ok("suffix"), "[]")
        self.assertEqual(self.probe.ok("exists %d" % wid), "1")
        # Without _NET_WM_PID the server still knows the client's process.
        subprocess.run(["xprop", "-id", str(wid), "-remove", "_NET_WM_PID"], env=self.env,
                       check=True)
        self.assertEqual(self.probe.ok("pid %d" % wid), str(p.pid))
        p.kill()
        p.wait()
        wait_for(lambda: self.probe.ok("exists %d" % wid) == "0", what="xterm gone")
        self.assertTrue(self.probe.ask("pid %d" % wid).startswith("ERR "))
        self.assertTrue(self.probe.ask("title %d" % wid).startswith("ERR "))
        self.assertTrue(self.probe.ask("activate %d" % wid).startswith("ERR "))

    def test_set_foreground_brings_a_window_to_front(self):
        _, first = self.xterm("fg-one", "40x10+50+50")
        _, second = self.xterm("fg-two", "40x10+600+400")
        wait_for(lambda: self.probe.ok("fg") == str(second), what="second in front")
        self.probe.ok("activate %d" % first)
        wait_for(lambda: self.probe.ok("fg") == str(first), what="first in front")


if __name__ == "__main__":
    unittest.main(verbosity=2)
