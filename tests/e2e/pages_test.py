"""The pages under their policy in the real engine, and the program's four
windows as a user's desktop sees them."""
import json
import os
import re
import subprocess
import time
import unittest

from human import Hand
from xsession import session, temp_home

BUILD = os.environ["TARVO_BUILD_DIR"]

SETTINGS_VIEW_KEYS = [
    "accelerator", "context_stamp", "deliver_next_hotkey", "fast_modifier",
    "fast_modifier_enabled", "fullscreen_all_monitors", "fullscreen_hotkey", "grab_hotkey",
    "hotkey", "mb4_enabled", "mouse_button", "perch_side", "perch_vertical", "pin_on_top",
    "retention_days", "seen_welcome", "session_pointer", "smart_clear", "smart_clear_minutes",
    "tip_level", "tray_icon", "version", "window_hotkey"]


def run(env, *args):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=20).stdout


def web_processes(root):
    """How many web processes run below the process root (one that has
    exited and waits to be reaped holds nothing and is not counted)."""
    parent, name = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        state, ppid = text[text.rindex(")") + 2:].split()[:2]
        if state == "Z":
            continue
        name[int(pid)] = text[text.index("(") + 1:text.rindex(")")]
        parent[int(pid)] = int(ppid)

    def below(pid):
        while pid in parent and pid != root:
            pid = parent[pid]
        return pid == root
    return sum(1 for pid, n in name.items() if n.startswith("WebKitWebProces") and below(pid))


def wait_for(what, check, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        got = check()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Session(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._x = session(compositor=True)
        cls.xenv = cls._x.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls._x.__exit__(None, None, None)


class PagesUnderPolicy(Session):
    def test_probe_page(self):
        with temp_home() as home:
            env = dict(self.xenv, **home)
            r = subprocess.run([os.path.join(BUILD, "tests", "e2e", "pages_host")], env=env,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            found = {}
            for line in r.stdout.splitlines():
                m = re.match(r"PAGES (\w+) (.*)$", line)
                if m:
                    found[m.group(1)] = json.loads(m.group(2))
            self.assertEqual(set(found), {"report", "still_here", "literals", "thread", "card",
                                          "keyboard", "views"},
                             r.stdout)

            page = found["report"]
            # The hashed script ran (it sent the report); the unhashed one and
            # the inline handler did not.
            self.assertFalse(page["unhashed"])
            self.assertFalse(page["handler"])
            self.assertIn("script-src-elem inline", page["violations"])
            self.assertIn("script-src-attr inline", page["violations"])
            # A style attribute has no effect; the nonce style block, the own
            # style sheet and the style object do.
            self.assertEqual(page["attr"], "rgb(0, 0, 0)")
            self.assertEqual(page["klass"], "rgb(0, 0, 255)")
            self.assertEqual(page["linked"], "rgb(0, 128, 0)")
            self.assertEqual(page["dynamic"], "rgb(1, 2, 3)")
            # Images from an image scheme of the policy load; the same picture
            # from a scheme outside it does not.
            self.assertTrue(page["thumb"])
            self.assertFalse(page["other"])
            # Answers reach the page in the order they were written, with a
            # 128-bit number whole, through the real engine.
            got = page["answers"]
            self.assertEqual(got["orders"], ["zeta,alpha,mid,huge,small"] * 3)
            self.assertEqual(got["nested"], "y,b")
            self.assertEqual(got["hugeType"], "bigint")
            self.assertEqual(got["huge"], "340282366920938463463374607431768211455")
            self.assertEqual(got["small"], 12)
            self.assertEqual(got["settings"], ",".join(SETTINGS_VIEW_KEYS))
            self.assertEqual(got["poll"], "active,x1,y1,x2,y2,diverting")
            self.assertEqual(got["lone"], "answered")
            self.assertIn("Tarvo web: cut \ufffd\n", r.stdout)
            # No connection, no new window.
            self.assertEqual(page["fetched"], "refused")
            self.assertFalse(page["opened"])

            # Navigation away was refused: the page was still there to say so.
            self.assertEqual(found["still_here"]["href"], "tarvo://app/probe.html")

            # Every text came back unchanged through a real evaluation, and none
            # broke out of its literal.
            self.assertEqual(found["literals"]["same"], [True] * len(found["literals"]["same"]))
            self.assertFalse(found["literals"]["pwned"])

            # One web process serves the three views, also after the probe's
            # refused navigation and the card's reload, and each page's
            # commands come from its own window: the probe's report, the perch
            # page's drawer request at load, the card's settings.
            views = found["views"]
            self.assertEqual(views["web_processes"], 1, views)
            senders = views["senders"]
            self.assertEqual(set(senders), {"probe", "popup", "card"}, senders)
            self.assertIn("report", senders["probe"])
            self.assertIn("perch_drawer", senders["popup"])
            self.assertIn("get_settings", senders["card"])
            self.assertNotIn("report", senders["popup"] + senders["card"])
            self.assertNotIn("perch_drawer", senders["probe"] + senders["card"])

            self.assertEqual(found["thread"], {"moved": True, "x": 123, "y": 45, "visible": True})
            self.assertEqual(found["keyboard"], {"grabbed": "ok", "released": True})

            # Sized to the monitor (1080 high: 700) and centred on the work
            # area with its frame counted, although it was placed while hidden.
            card = found["card"]
            wx, wy, ww, wh = card["work"]
            self.assertGreaterEqual(card["width"], 420)
            self.assertGreater(card["height"], 700)
            self.assertEqual(card["x"], wx + (ww - card["width"]) // 2, card)
            self.assertEqual(card["y"], wy + (wh - card["height"]) // 2, card)

            # web_log through the real dispatch: the line, with its line break,
            # without the control characters.
            self.assertIn("Tarvo web: probe[31m says hi\nsecond line\n", r.stdout)
            self.assertNotIn("\x1b", r.stdout)
            self.assertNotIn("\x07", r.stdout)


class Windows(Session):
    def windows(self, env):
        """Our windows: id -> (name, width, height, x, y), from the X tree."""
        out = {}
        for line in run(env, "xwininfo", "-root", "-tree").splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)): \("tarvo" "Tarvo"\)\s+'
                         r'(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
            if m:
                out[m.group(1)] = (m.group(2), int(m.group(3)), int(m.group(4)),
                                   int(m.group(5)), int(m.group(6)))
        return out

    def info(self, env, wid):
        return run(env, "xwininfo", "-id", wid)

    def test_the_welcome_card_shows_only_once_painted(self):
        # The page paints only while its window is mapped: the card is mapped
        # fully transparent and made opaque once its page has painted.
        with temp_home() as home:
            env = dict(self.xenv, **home)
            tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                card = wait_for("the welcome card", lambda: run(
                    env, "xdotool", "search", "--name", "^Meet Tarvo$").split())[0]
                veiled = []

                def opaque():
                    props = run(env, "xprop", "-id", card, "WM_STATE", "_NET_WM_WINDOW_OPACITY")
                    if "Normal" not in props:
                        return False
                    veiled.append("OPACITY(CARDINAL) = 0" in props)
                    return not veiled[-1]
                wait_for("the card to become opaque", opaque, timeout=30)
                # What the card shows the moment it is opaque: the page, not
                # a blank surface.
                shot = subprocess.run(["import", "-window", card, "png:-"], env=env,
                                      capture_output=True, timeout=20).stdout
                colours = subprocess.run(["identify", "-format", "%k", "-"], input=shot,
                                         capture_output=True, timeout=20).stdout
                self.assertGreater(int(colours), 50)
                self.assertIn(True, veiled)
            finally:
                tarvo.terminate()
                tarvo.wait(10)

    def test_the_four_windows(self):
        with temp_home() as home:
            env = dict(self.xenv, **home)
            tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            xev_log = os.path.join(home["HOME"], "xev.log")
            xev = None
            try:
                def ready():
                    w = self.windows(env)
                    names = [v[0] for v in w.values()]
                    parked = [k for k, v in w.items() if v[3] == -30000 and v[4] == -30000]
                    docked = [k for k, v in w.items() if v[1:3] == (96, 170) and v[3] >= 0]
                    return w if "Meet Tarvo" in names and "Tarvo" in names and len(parked) == 1 \
                        and len(docked) == 1 else None
                wins = wait_for("the four windows", ready)
                by_name = {v[0]: k for k, v in wins.items() if v[0]}
                welcome, coop = by_name["Meet Tarvo"], by_name["Tarvo"]
                self.assertEqual(wins[welcome][1:3], (420, 700))
                self.assertEqual(wins[coop][1:3], (880, 560))

                # The hub: minimized, with a taskbar button, no smaller than 600x440.
                wait_for("the hub to be minimized",
                         lambda: "Iconic" in run(env, "xprop", "-id", coop, "WM_STATE"))
                props = run(env, "xprop", "-id", coop, "_NET_WM_STATE", "WM_NORMAL_HINTS")
                self.assertNotIn("SKIP_TASKBAR", props)
                self.assertIn("minimum size: 600 by 440", props)
                self.assertIn("Tarvo", run(env, "wmctrl", "-l"))

                # Overlay and perch: unmanaged and shown; the overlay is parked
                # off every screen, the perch docked at the right edge.
                overlay = [k for k, v in wins.items() if v[3] == -30000][0]
                perch = [k for k, v in wins.items() if v[1:3] == (96, 170) and v[3] >= 0][0]
                self.assertEqual(wins[perch][3] + 96, 1920)
                for wid in (overlay, perch):
                    i = self.info(env, wid)
                    self.assertIn("Override Redirect State: yes", i)
                    self.assertIn("Map State: IsViewable", i)

                # A window below, to click on.
                with open(xev_log, "w") as log:
                    xev = subprocess.Popen(["xev", "-geometry", "400x400+300+200", "-event",
                                            "button"], env=env, stdout=log)
                target = wait_for("the click target", lambda: run(
                    env, "xdotool", "search", "--sync", "--onlyvisible", "--name", "Event Tester"
                ).split())[0]
                geo = run(env, "xdotool", "getwindowgeometry", "--shell", target)
                g = dict(l.split("=") for l in geo.split())
                cx, cy = int(g["X"]) + 200, int(g["Y"]) + 200

                def cover_at(cover):
                    g = dict(l.split("=") for l in run(
                        env, "xdotool", "getwindowgeometry", "--shell", cover).split())
                    return (int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"]))

                def clicks_reaching_target(cover):
                    # The program may lay its own window out again meanwhile:
                    # only a click made while the cover stayed where it was
                    # put counts.
                    placed = (cx - 100, cy - 100, 200, 200)
                    for _ in range(4):
                        run(env, "xdotool", "windowmove", cover, str(cx - 100), str(cy - 100))
                        run(env, "xdotool", "windowsize", cover, "200", "200")
                        run(env, "xdotool", "windowraise", cover)
                        time.sleep(0.5)
                        before = cover_at(cover)
                        Hand(env).click(cx, cy)
                        time.sleep(0.5)
                        after = cover_at(cover)
                        run(env, "xdotool", "windowmove", cover, "-30000", "-30000")
                        with open(xev_log) as log:
                            now = log.read().count("ButtonPress event")
                        got = now - seen[0]
                        seen[0] = now
                        if before == after == placed:
                            return got
                    self.fail("the program kept moving the window the click was to land on")

                seen = [0]
                # The overlay, just as shown and on top, lets a click through
                # to the window below.
                self.assertEqual(clicks_reaching_target(overlay), 1)
                # The perch, where it is docked, takes a click on its bird (it
                # lets clicks through only where it draws nothing).
                bx, by = wins[perch][3] + 48, wins[perch][4] + 136
                run(env, "xdotool", "windowmove", target, str(bx - 200), str(by - 200))
                time.sleep(0.5)
                Hand(env).click(bx, by)
                time.sleep(0.5)
                with open(xev_log) as log:
                    self.assertEqual(log.read().count("ButtonPress event"), seen[0])

                # The four views share one web process.
                self.assertEqual(web_processes(tarvo.pid), 1)
            finally:
                if xev:
                    xev.terminate()
                    xev.wait(5)
                tarvo.terminate()
                tarvo.wait(10)

    def test_the_hub_opened_by_a_later_launch_paints_in_the_same_web_process(self):
        with temp_home() as home:
            env = dict(self.xenv, **home)
            tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                coop = wait_for("the hub", lambda: {v[0]: k for k, v in self.windows(env).items()
                                                    if v[0]}.get("Tarvo"))
                wait_for("the hub to be minimized",
                         lambda: "Iconic" in run(env, "xprop", "-id", coop, "WM_STATE"))
                subprocess.run([os.path.join(BUILD, "tarvo")], env=env, timeout=20)
                wait_for("the hub to open", lambda: "Normal" in run(
                    env, "xprop", "-id", coop, "WM_STATE"))
                # Restored from its minimized start, the hub's page paints and
                # the window turns opaque, well before the safety deadline.
                wait_for("the hub to turn opaque", lambda: "OPACITY(CARDINAL) = 0" not in run(
                    env, "xprop", "-id", coop, "_NET_WM_WINDOW_OPACITY"), 5)
                self.assertEqual(web_processes(tarvo.pid), 1)
            finally:
                tarvo.terminate()
                tarvo.wait(10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
