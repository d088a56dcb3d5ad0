"""The shell on a real desktop: a first start shows the welcome card, a close
request hides a window instead of closing it, a second launch opens the hub,
and quitting from the tray menu ends the program with status 0."""
import json
import os
import re
import subprocess
import time
import unittest

from human import Hand
from procs import Lines
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")


def run(env, *args, check=False):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=20,
                          check=check)


def wait_for(what, predicate, timeout=20.0, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


def visible_window(env, title):
    out = run(env, "xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
    return out[0] if out else None


def managed_window(env, title):
    """The id of the managed window with exactly this title (shown or minimized)."""
    for line in run(env, "wmctrl", "-l").stdout.splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[3] == title:
            return parts[0]
    return None


def wm_state(env, wid):
    """'Normal', 'Iconic' or '' for a window the manager does not hold."""
    out = run(env, "xprop", "-id", wid, "WM_STATE").stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("window state:"):
            return line.split(":", 1)[1].strip()
    return ""


class Shell(unittest.TestCase):
    def start(self, settings):
        """The program in a session of its own with a tray host, from these
        stored settings. Answers the environment, the program and the path of
        its settings."""
        ctx = session()
        env = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data)
        path = os.path.join(data, "settings.json")
        with open(path, "w") as f:
            json.dump(settings, f)
        tray_host = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "64", "--heighttype", "pixel", "--height", "32", "--expand", "false"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (tray_host.terminate(), tray_host.wait(10)))
        tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)

        def end():
            if tarvo.poll() is None:
                tarvo.kill()
                tarvo.wait(10)
            tarvo.stderr.close()
        self.addCleanup(end)
        return env, tarvo, path

    def test_first_start_shows_the_welcome_and_a_close_hides_it(self):
        # Only the tray is switched on: the welcome has never been seen.
        env, tarvo, settings = self.start({"tray_icon": True})
        welcome = wait_for("the welcome card", lambda: visible_window(env, "Meet Tarvo"))
        # A close request hides it; the program runs on, and the card is not
        # marked as seen.
        run(env, "wmctrl", "-c", "Meet Tarvo", check=True)
        wait_for("the card to hide", lambda: visible_window(env, "Meet Tarvo") is None)
        self.assertIsNone(tarvo.poll(), "the program ended on a close request")
        alive = run(env, "xwininfo", "-id", welcome)
        self.assertEqual(alive.returncode, 0, "the window was destroyed")
        with open(settings) as f:
            self.assertFalse(json.load(f).get("seen_welcome", False))

    def test_a_second_launch_during_the_start_opens_the_hub(self):
        env, _, _ = self.start({"seen_welcome": True})
        # As soon as the first one listens, before its hub or the hub's page
        # is there, a second launch hands over.
        sock = os.path.join(env["XDG_RUNTIME_DIR"], "com.tarvo.desktop.sock")
        wait_for("the first launch to listen", lambda: os.path.exists(sock))
        second = run(env, TARVO, "--ignored", "/some/path")
        self.assertEqual(second.returncode, 0, second.stderr)
        hub = wait_for("the hub window", lambda: managed_window(env, "Tarvo"))
        wait_for("a second launch to open the hub", lambda: wm_state(env, hub) == "Normal")

    def test_quit_from_the_tray_menu_ends_with_status_0(self):
        env, tarvo, _ = self.start({"seen_welcome": True, "tray_icon": True})
        icon = wait_for("the tray icon", lambda: tray_icon(env))
        hand = Hand(env)
        before = popup_menus(env)
        hand.click(*icon, button=3)
        wait_for("the tray menu", lambda: popup_menus(env) - before)
        hand.key("Up")
        hand.key("Return")
        status = tarvo.wait(15)
        errors = tarvo.stderr.read()
        self.assertEqual(status, 0, errors)
        # The tray icon docked at start without GDK complaining.
        self.assertNotIn("CRITICAL", errors)


def popup_menus(env):
    """The mapped override-redirect windows on the root (menus among them)."""
    out = set()
    tree = run(env, "xwininfo", "-root", "-children").stdout
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        info = run(env, "xwininfo", "-id", wid).stdout
        if "Override Redirect State: yes" in info and "Map State: IsViewable" in info:
            out.add(wid)
    return out


def tray_icon(env):
    """The screen centre of the icon embedded in the tray host, or None."""
    for wid in run(env, "xdotool", "search", "--class", "trayer").stdout.split():
        tree = run(env, "xwininfo", "-children", "-id", wid).stdout
        for m in re.finditer(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", tree):
            w, h, x, y = (int(v) for v in m.groups())
            if w >= 16 and h >= 16:
                return x + w // 2, y + h // 2
    return None


def wm_icons(env, wid):
    """The images of the window's _NET_WM_ICON: (width, height, ARGB pixels)."""
    out = run(env, "xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON").stdout
    if "=" not in out:
        return []
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons, i = [], 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        icons.append((w, h, values[i + 2:i + 2 + w * h]))
        i += 2 + w * h
    return icons


def near(argb, rgb, slack=6):
    r, g, b = (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
    return (argb >> 24) == 255 and all(abs(a - e) <= slack for a, e in zip((r, g, b), rgb))


class HubIcon(unittest.TestCase):
    BADGE_RED = (217, 79, 61)

    def test_the_hub_icon_carries_the_badge_at_every_size(self):
        with session() as env:
            data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
            os.makedirs(os.path.join(data, "Coop"))
            with open(os.path.join(data, "settings.json"), "w") as f:
                json.dump({"seen_welcome": True}, f)
            now = int(time.time() * 1000)
            waiting = [{"id": f"{now}-{i}", "kind": "text", "timestamp_ms": now,
                        "state": "waiting"} for i in range(3)]
            with open(os.path.join(data, "Coop", "index.json"), "w") as f:
                json.dump({"waiting": waiting, "archived": [], "trashed": []}, f)
            tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
            try:
                hub = wait_for("the hub window", lambda: managed_window(env, "Tarvo"))

                def badged():
                    icons = wm_icons(env, hub)
                    big = [px for w, h, px in icons if w == 256]
                    return icons if big and any(near(p, self.BADGE_RED) for p in big[0]) else None
                icons = wait_for("the badge in the hub's icon", badged)
                self.assertEqual([(w, h) for w, h, _ in icons],
                                 [(s, s) for s in (16, 24, 32, 48, 64, 128, 256)])
                # Even the smallest keeps some of the badge.
                small = icons[0][2]
                self.assertTrue(any(near(p, self.BADGE_RED, 40) for p in small))
            finally:
                tarvo.terminate()
                tarvo.wait(10)
                tarvo.stderr.close()
            # The engine keeps its website data in the program's folder only.
            self.assertTrue(os.path.isdir(os.path.join(data, "webkit")))
            self.assertEqual(os.listdir(env["XDG_DATA_HOME"]), ["com.tarvo.desktop"])
            cache = env["XDG_CACHE_HOME"]
            self.assertEqual([n for n in (os.listdir(cache) if os.path.isdir(cache) else [])
                              if "webkit" in n.lower()], [])


def children(pid):
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(name))
        except (OSError, IndexError, ValueError):
            continue
    return out


def comm(pid, task=None):
    path = f"/proc/{pid}/comm" if task is None else f"/proc/{pid}/task/{task}/comm"
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


class AtRest(unittest.TestCase):
    """What the program holds while it rests: no GL driver in its own process
    (its pages paint in software), so nothing of Mesa's in the user's cache
    folder; no memory-pressure watch thread; and none of the switches it sets
    for the engine left in what its children inherit."""

    def test_no_gl_driver_no_pressure_watch_and_a_clean_environment(self):
        with session(compositor=True) as env:
            data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
            os.makedirs(data)
            with open(os.path.join(data, "settings.json"), "w") as f:
                json.dump({"seen_welcome": True}, f)
            tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
            try:
                Lines(tarvo).wait_for(r"Tarvo web: overlay init complete", 30)
                web = wait_for("the web process", lambda: [
                    p for p in children(tarvo.pid) if comm(p) == "WebKitWebProces"])
                with open(f"/proc/{tarvo.pid}/maps") as f:
                    maps = f.read()
                for lib in ("/dri/", "libGLX_mesa", "libEGL_mesa", "libLLVM"):
                    self.assertFalse(lib in maps, f"{lib} is loaded in the program's process")
                threads = [comm(tarvo.pid, t) for t in os.listdir(f"/proc/{tarvo.pid}/task")]
                self.assertNotIn("PressureMonitor", threads)
                with open(f"/proc/{web[0]}/environ", "rb") as f:
                    names = [kv.split(b"=", 1)[0] for kv in f.read().split(b"\0") if kv]
                for name in (b"GDK_GL", b"__EGL_VENDOR_LIBRARY_FILENAMES",
                             b"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"):
                    self.assertNotIn(name, names)
                # The web process keeps its own EGL display: without one it
                # ends at once, and the pages with it.
                time.sleep(1.0)
                self.assertTrue(os.path.exists(f"/proc/{web[0]}"), "the web process ended")
                self.assertIsNone(tarvo.poll())
            finally:
                tarvo.terminate()
                tarvo.wait(10)
                tarvo.stdout.close()
            # Mesa in our process kept a shader cache in the user's cache folder.
            cache = env["XDG_CACHE_HOME"]
            self.assertNotIn("mesa_shader_cache", os.listdir(cache) if os.path.isdir(cache) else [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
