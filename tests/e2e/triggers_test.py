"""The X11 triggers on a real X server: window queries, global hotkeys, the
mouse hook and the foreground tracker, driven as a hand drives them."""
import os
import queue
import re
import subprocess
import threading
import time
import unittest

from apps import find_window
from human import Hand
from procs import wait_until
from xsession import session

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

    def collect(self, seconds):
        """Events that arrive within the next few seconds."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                continue
            if line is None:
                break
            self.events.append(line)

    def expect(self, pred, timeout=10):
        """Waits for an event line that matches and answers it; the events
        before it stay seen."""
        for i, line in enumerate(self.events):
            if pred(line):
                del self.events[:i + 1]
                return line
        self.events.clear()
        line = self.wait_line(pred, timeout)
        self.events.clear()
        return line

    def take_events(self):
        out, self.events = self.events, []
        return out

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
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            f.close()


def wait_for(pred, timeout=10, what="condition"):
    return wait_until(what, pred, timeout, step=0.05)


class Xev:
    """A window that reports the button presses it receives."""

    def __init__(self, env, geometry):
        self.proc = subprocess.Popen(["xev", "-geometry", geometry, "-name", "xev-target",
                                      "-event", "button"], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.presses = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        in_press = False
        for line in self.proc.stdout:
            if line.startswith("ButtonPress"):
                in_press = True
            elif in_press and "button " in line:
                button = int(line.split("button ")[1].split(",")[0])
                with self.lock:
                    self.presses.append(button)
                in_press = False

    def take(self):
        with self.lock:
            out, self.presses = self.presses, []
        return out

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


SESSION = {}


def setUpModule():
    SESSION["x"] = session()
    SESSION["env"] = SESSION["x"].__enter__()


def tearDownModule():
    SESSION["x"].__exit__(None, None, None)


class XTest(unittest.TestCase):
    """One probe per class: the mouse hook and the tracker start once a process."""

    @classmethod
    def setUpClass(cls):
        cls.env = SESSION["env"]
        cls.hand = Hand(cls.env)
        cls.probe = Probe(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()

    def key_grabber(self, keysym):
        """Another client holding Ctrl+keysym."""
        grabber = subprocess.Popen([os.path.join(BUILD, "tests", "e2e", "key_grabber"), keysym],
                                   env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True)
        self.addCleanup(lambda: (grabber.kill(), grabber.wait(), grabber.stdin.close(),
                                 grabber.stdout.close()))
        self.assertEqual(grabber.stdout.readline().strip(), "GRABBED")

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

    def xev(self):
        x = Xev(self.env, "800x600+0+0")
        self.addCleanup(x.close)
        find_window(self.env, "^xev-target$")
        return x

    def settle(self):
        """Lets the events of what was just done arrive."""
        self.probe.collect(0.4)


class Triggers(XTest):
    """The backends on their own."""

    def test_mouse_grabs_take_the_gestures_and_leave_plain_clicks(self):
        target = self.xev()
        self.probe.ok("mouse_grabs x1 2 0")  # first extra button; fast lane Alt
        # A plain left click reaches the window below; the hook sees nothing.
        self.hand.click(300, 200)
        wait_for(lambda: target.presses, what="the click on the window below")
        self.settle()
        self.assertEqual(target.take(), [1])
        self.assertEqual([e for e in self.probe.take_events() if "mouse down" in e], [])
        # A drag with the first extra button is the hook's alone.
        self.hand.drag((100, 110), (250, 220), button=8)
        self.probe.expect(lambda l: l.startswith("EVENT mouse down x1 100 110"))
        self.probe.expect(lambda l: l.startswith("EVENT mouse move") and " 250 220 " in l)
        self.probe.expect(lambda l: l.startswith("EVENT mouse up x1 250 220"))
        # The wheel during the drag comes to the hook, both ways.
        self.hand.press(8)
        self.hand.wheel()
        self.hand.wheel(up=True)
        self.hand.release(8)
        self.probe.expect(lambda l: l.startswith("EVENT mouse wheel") and "wheel=-120" in l)
        self.probe.expect(lambda l: l.startswith("EVENT mouse wheel") and "wheel=120" in l)
        self.probe.expect(lambda l: l.startswith("EVENT mouse up x1"))
        # Alt + left drag: the fast lane.
        self.hand.drag((120, 130), (300, 310), modifiers="alt")
        self.probe.expect(lambda l: l.startswith("EVENT mouse down left 120 130 mods=2"))
        self.probe.expect(lambda l: l.startswith("EVENT mouse up left 300 310"))
        # Not the trigger, not exactly the fast-lane set: both pass on.
        self.hand.click(button=9)
        self.hand.keydown("alt+shift")
        self.hand.click()
        self.hand.keyup("alt+shift")
        wait_for(lambda: len(target.presses) >= 2, what="the passed-on presses")
        self.settle()
        self.assertEqual(sorted(target.take()), [1, 9])
        self.assertEqual([e for e in self.probe.take_events() if "mouse down" in e], [])

    def test_mouse_grabs_follow_changes(self):
        target = self.xev()
        self.probe.ok("mouse_grabs middle 0 1")  # middle button; session Ctrl
        self.hand.click(200, 200, button=8)
        self.hand.click(button=2)
        self.probe.expect(lambda l: l.startswith("EVENT mouse down middle"))
        for keys in ("ctrl", "ctrl+shift", "ctrl+alt+super"):
            self.hand.keydown(keys)
            self.hand.click()
            self.hand.keyup(keys)
            self.probe.expect(lambda l: l.startswith("EVENT mouse down left"))
        self.hand.click()
        wait_for(lambda: len(target.presses) >= 2, what="the passed-on presses")
        self.settle()
        self.assertEqual(sorted(target.take()), [1, 8])
        # Session ended: Ctrl+click reaches the window again.
        self.probe.ok("mouse_grabs none 0 0")
        self.probe.collect(0.3)
        self.hand.keydown("ctrl")
        self.hand.click()
        self.hand.keyup("ctrl")
        wait_for(lambda: target.presses, what="the Ctrl+click on the window below")
        self.settle()
        self.assertEqual(target.take(), [1])

    def test_hotkeys_grab_report_and_refuse(self):
        sid = self.probe.ok("hk_bind CommandOrControl+Space")
        self.hand.key("ctrl+space")
        self.probe.expect(lambda l: l == "EVENT hotkey pressed " + sid)
        self.probe.expect(lambda l: l == "EVENT hotkey released " + sid)
        # With Caps Lock on the grab still holds.
        self.hand.key("Caps_Lock")
        self.hand.key("ctrl+space")
        self.hand.key("Caps_Lock")
        self.probe.expect(lambda l: l == "EVENT hotkey pressed " + sid)
        self.probe.expect(lambda l: l == "EVENT hotkey released " + sid)
        # The same combination again, in any spelling, is refused by our registry.
        self.assertIn("already registered", self.probe.ask("hk_bind Ctrl+space"))
        self.assertTrue(self.probe.ask("hk_bind Ctrl+Nothing").startswith("ERR "))
        # Another client's grab is refused by the server.
        self.key_grabber("F5")
        self.assertIn("another program", self.probe.ask("hk_bind CommandOrControl+F5"))
        # Unbound: the key does nothing for us.
        self.probe.ok("hk_unbind CommandOrControl+Space")
        self.hand.key("ctrl+space")
        self.settle()
        self.assertEqual([e for e in self.probe.take_events() if "hotkey" in e], [])
        self.assertTrue(self.probe.ask("hk_unbind CommandOrControl+Space").startswith("ERR "))

    def test_window_queries_of_an_xterm(self):
        p, wid = self.xterm("wq-xterm")
        wait_for(lambda: self.probe.ok("fg") == str(wid), what="xterm in front")
        self.assertEqual(self.probe.ok("pid %d" % wid), str(p.pid))
        self.assertEqual(os.path.basename(self.probe.ok("exe %d" % p.pid)), "xterm")
        self.assertEqual(self.probe.ok("title %d" % wid), "wq-xterm")
        def frame_encloses_client():
            # The frame encloses the client as xwininfo reports it, once the
            # window manager has placed it.
            x, y, w, h = map(int, self.probe.ok("rect %d" % wid).split())
            info = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env,
                                  capture_output=True, text=True).stdout
            vals = {k.strip(): v.strip() for k, v in
                    (l.split(":", 1) for l in info.splitlines() if ":" in l)}
            cx, cy = int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])
            cw, ch = int(vals["Width"]), int(vals["Height"])
            ok = (x <= cx and y <= cy and x + w >= cx + cw and y + h >= cy + ch
                  and w * h > cw * ch)  # openbox draws a frame around it
            return (x, y, w, h) if ok else None
        x, y, w, h = wait_for(frame_encloses_client, what="the frame around the client")
        # Exactly the client plus the window manager's frame extents; a
        # client-side shadow (_GTK_FRAME_EXTENTS) is taken off again.
        def prop(name):
            out = subprocess.run(["xprop", "-id", str(wid), name], env=self.env,
                                 capture_output=True, text=True).stdout
            m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
            return tuple(map(int, m.groups())) if m else (0, 0, 0, 0)

        def bounds_match(shadow):
            info = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env,
                                  capture_output=True, text=True).stdout
            cx, cy, cw, ch = (int(re.search(rf"{k}:\s+(-?\d+)", info).group(1)) for k in
                              ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                               "Height"))
            l, r, t, b = (n - s for n, s in zip(prop("_NET_FRAME_EXTENTS"), shadow))
            want = (cx - l, cy - t, cw + l + r, ch + t + b)
            got = tuple(map(int, self.probe.ok("rect %d" % wid).split()))
            return got if got == want else None

        wait_for(lambda: bounds_match((0, 0, 0, 0)), what="bounds of client plus frame")
        subprocess.run(["xprop", "-id", str(wid), "-f", "_GTK_FRAME_EXTENTS", "32c", "-set",
                        "_GTK_FRAME_EXTENTS", "4, 6, 3, 5"], env=self.env, check=True)
        wait_for(lambda: bounds_match((4, 6, 3, 5)), what="bounds without the shadow")
        self.assertNotEqual(prop("_NET_FRAME_EXTENTS"), (0, 0, 0, 0))
        self.assertEqual(self.probe.ok("at %d %d" % (x + w // 2, y + h // 2)), str(wid))
        self.assertEqual(self.probe.ok("at 1915 1075"), "none")  # the bare desktop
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


class CoreTriggers(XTest):
    """The program's hotkey roles, mouse hook and foreground tracker on the real
    services, with the defaults bound."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.probe.ok("core")

    def test_summon_key_reaches_the_summon_action(self):
        self.hand.key("ctrl+space")
        self.probe.expect(lambda l: l == "EVENT arm_session")
        self.hand.key("alt+c")
        self.probe.expect(lambda l: l == "EVENT trigger_text_grab")

    def test_a_key_held_by_another_client_is_not_bound(self):
        self.key_grabber("F7")
        args = '{"ctrl":true,"alt":false,"shift":false,"meta":false,"code":"F7"}'
        self.assertEqual(self.probe.ask("call set_deliver_next_hotkey " + args),
                         "ERR couldn't bind CommandOrControl+F7: another program has grabbed "
                         "the combination")
        # The old key still works.
        self.hand.key("alt+v")
        self.probe.expect(lambda l: l == "EVENT trigger_deliver_next")
        self.assertEqual(self.probe.ask("call set_deliver_next_hotkey " + args.replace("F7", "F8")),
                         'OK "Ctrl+F8"')
        self.hand.key("ctrl+F8")
        self.probe.expect(lambda l: l == "EVENT trigger_deliver_next")

    def test_trigger_and_fast_lane_drags_and_plain_clicks(self):
        target = self.xev()
        self.hand.drag((100, 120), (400, 300), button=8)
        # The posts run on the main thread, maybe after the whole drag.
        self.probe.expect(lambda l: l.startswith("EVENT begin_snip mouse "))
        self.probe.expect(lambda l: l.startswith("EVENT finish_cut state=0 active=false "
                                                 "start=(100,120) end=(400,300)"))
        self.hand.drag((150, 160), (350, 330), modifiers="alt")
        self.probe.expect(lambda l: l.startswith("EVENT begin_snip mouse "))
        self.probe.expect(lambda l: l.startswith("EVENT finish_cut state=0 active=false "
                                                 "start=(150,160) end=(350,330)"))
        self.hand.click(300, 200)
        wait_for(lambda: target.presses, what="the click on the window below")
        self.settle()
        self.assertEqual(target.take(), [1])
        self.assertEqual([e for e in self.probe.take_events() if "begin_snip" in e], [])

    def test_switching_to_an_xterm_makes_it_the_last_foreign_window(self):
        p, wid = self.xterm("fg-xterm", "40x10+300+300")
        line = wait_for(lambda: (lambda v: v if v.startswith(str(wid) + " ") else None)(
            self.probe.ok("last_foreign")), what="the xterm as last foreign window")
        _, pid, exe = line.split(" ", 2)
        self.assertEqual(int(pid), p.pid)
        self.assertEqual(os.path.basename(exe), "xterm")


class CompetingGrabs(unittest.TestCase):
    """Another program holds one gesture's grab before the program starts: only
    that gesture is off, the user gets one note, and the gesture comes back
    once the other program lets go."""

    ALT = 0x8  # Mod1Mask
    ANY = 0x8000  # AnyModifier

    def start(self, button, mask):
        env = SESSION["env"]
        grabber = subprocess.Popen([os.path.join(BUILD, "tests", "e2e", "key_grabber"), "button",
                                    str(button), str(mask)], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        self.assertEqual(grabber.stdout.readline().strip(), "GRABBED")
        probe = Probe(env)
        probe.ok("core")
        return probe, grabber

    @staticmethod
    def stop(probe, grabber):
        # Each case's probe lets go of its grabs before the next grabber starts.
        probe.close()
        if grabber.poll() is None:
            grabber.kill()
        grabber.wait()
        if not grabber.stdin.closed:
            grabber.stdin.close()
        grabber.stdout.close()

    @staticmethod
    def drag(gesture):
        """The trigger-button drag or the fast lane's Alt+left drag."""
        hand = Hand(SESSION["env"])
        if gesture == "trigger":
            hand.drag((120, 140), (420, 330), button=8)
        else:
            hand.drag((120, 140), (420, 330), modifiers="alt")

    def test_a_refused_grab_turns_off_only_its_gesture(self):
        cases = [
            # held by another program, what is off, what still works, the note's reason
            ("button 8", 8, self.ANY, "trigger", "fast", "trigger-button drag",
             "another program has grabbed the first extra button"),
            ("Alt+left", 1, self.ALT, "fast", "trigger", "fast-lane drag",
             "another program has grabbed the left button"),
        ]
        for name, button, mask, off, works, gesture, reason in cases:
            with self.subTest(name):
                probe, grabber = self.start(button, mask)
                try:
                    self.check_case(probe, grabber, off, works, gesture, reason)
                finally:
                    self.stop(probe, grabber)

    def check_case(self, probe, grabber, off, works, gesture, reason):
        # A refusal is a failure's note, so every tip level speaks it.
        note = 'Tarvo note: <span class="bad">The %s is off: %s.' % (gesture, reason)
        probe.expect(lambda l: l.startswith(note))
        self.drag(works)
        probe.expect(lambda l: l.startswith("EVENT finish_cut state=0 active=false "
                                            "start=(120,140) end=(420,330)"))
        # Retries that fail again say nothing more; the gesture stays off.
        probe.ok("retry_grabs")
        probe.ok("retry_grabs")
        # The hook thread takes a retry some time after the answer; a retry
        # still pending when the other program lets go would win the grab.
        probe.collect(0.5)
        grabber.stdin.close()
        grabber.wait(5)
        self.drag(off)
        probe.collect(0.6)
        seen = probe.take_events()
        self.assertEqual([l for l in seen if "begin_snip" in l or "Tarvo note" in l], [])
        # Let go: the next housekeeping tick takes the grab.
        probe.ok("retry_grabs")
        wait_for(lambda: any("the %s works again" % gesture in l for l in probe.stderr),
                 what="the grab taken")
        self.drag(off)
        probe.expect(lambda l: l.startswith("EVENT finish_cut state=0 active=false "
                                            "start=(120,140) end=(420,330)"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
