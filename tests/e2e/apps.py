"""Real applications as the targets and sources of the real-X runs, and what
the runs read back from them and from the Coop.

    from apps import Terminal, Editor, PasteTarget, coop_waiting

    term = Terminal(env, "xterm")          # or "lxterminal"
    term.focus()
    ...                                    # a snip delivered into it
    term.wait_for(b"\\x1b[200~")           # every byte its program received
    self.assertNotIn(b"\\x03", term.received())

    ed = Editor(env, "mousepad", "before\\n")   # or "gedit"; the cursor at its end
    ed.focus()
    ...
    ed.wait_text("pasted")                 # its text as it is read aloud
    self.assertIn("pasted", ed.save(hand))  # and as it saved it

A terminal runs raw_reader.py, which puts it in raw mode and records every
byte the terminal sends, so a Ctrl+C or a literal Ctrl+V shows as a byte
instead of going unseen. The editor's text is read through its file (after a
real Ctrl+S) or through its accessible text (a11y_text.py under the system's
Python, which has the AT-SPI bindings). PasteTarget is our strict GTK window:
it pastes on exactly Ctrl+V and reports every key it got.

Every wait here waits on the thing itself (a file, a window, a line), never on
a fixed time."""
import ctypes
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

from procs import Lines, program_data, run, stop, wait_until
from xsession import session

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.environ.get("TARVO_BUILD_DIR", ""), "tests", "e2e")
SYSTEM_PYTHON = "/usr/bin/python3"


def until(what, get, ok, timeout=15.0, step=0.1):
    """`get()` once `ok` holds for it, tried every `step` seconds (for answers
    that may be false themselves, such as an empty list)."""
    deadline = time.time() + timeout
    while True:
        v = get()
        if ok(v):
            return v
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}; last: {v!r}")
        time.sleep(step)


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
CONTROL_MASK, ALT_MASK = 1 << 2, 1 << 3


def button_taken(env, button, modifiers=0):
    """Whether another client holds a passive grab of this button with these
    modifiers on the root, as the program's hook does once it takes such
    presses: our own grab of it is refused then."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGrabButton.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                                ctypes.c_ulong, ctypes.c_ulong]
    x11.XUngrabButton.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    x11.XSetErrorHandler.restype = _ERROR_HANDLER
    refused = []
    handler = _ERROR_HANDLER(lambda d, e: refused.append(e.contents.error_code) or 0)
    old = x11.XSetErrorHandler(handler)
    d = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not d:
        raise AssertionError(f"cannot open the display {env['DISPLAY']}")
    try:
        root = x11.XDefaultRootWindow(d)
        x11.XGrabButton(d, button, modifiers, root, 0, 1 << 2, 1, 1, 0, 0)  # ButtonPressMask
        x11.XSync(d, 0)
        if not refused:
            x11.XUngrabButton(d, button, modifiers, root)
            x11.XSync(d, 0)
    finally:
        x11.XCloseDisplay(d)
        x11.XSetErrorHandler(old)
    return 10 in refused  # BadAccess


def _xdo(env, *args, timeout=20):
    return subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True,
                          timeout=timeout)


def active_window(env):
    """The window id in the root's _NET_ACTIVE_WINDOW (0 for none)."""
    out = subprocess.run(["xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"], env=env,
                         capture_output=True, text=True, timeout=10).stdout
    try:
        return int(out.rsplit(None, 1)[-1].split(",")[0], 16)
    except (IndexError, ValueError):
        return 0


def selection_text(env, selection="clipboard", target="UTF8_STRING"):
    """The text a selection holds now ("" when nobody owns it)."""
    r = subprocess.run(["xclip", "-selection", selection, "-t", target, "-o"], env=env,
                       capture_output=True, timeout=10)
    return r.stdout.decode(errors="replace")


def own_selection(env, text, selection="clipboard"):
    """Another program (xclip) takes the selection with `text`; answers once
    the selection reads so: xclip's parent returns before its child owns it."""
    subprocess.run(["xclip", "-selection", selection, "-i"], env=env, input=text.encode(),
                   timeout=10, check=True)
    until(f"xclip to own the {selection}", lambda: selection_text(env, selection),
          lambda t: t == text)


def find_window(env, name, timeout=20):
    """The id of the first mapped window whose title matches the regex `name`."""
    def search():
        r = _xdo(env, "search", "--onlyvisible", "--name", name)
        ids = r.stdout.split()
        return int(ids[0]) if r.returncode == 0 and ids else None

    return wait_until(f"a window named {name!r}", search, timeout)


def geometry(env, window):
    """(x, y, width, height) of a window on the screen."""
    out = _xdo(env, "getwindowgeometry", "--shell", window).stdout
    v = dict(line.split("=", 1) for line in out.split())
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def center(env, window):
    x, y, w, h = geometry(env, window)
    return x + w // 2, y + h // 2


def activate(env, window, timeout=10):
    """Asks the window manager to raise and focus the window, and waits until
    the root says it is active."""
    _xdo(env, "windowactivate", "--sync", window)
    wait_until(f"window {window:#x} active", lambda: active_window(env) == window, timeout)


def activate_title(env, title, timeout=20):
    """Activates the window titled exactly `title`; answers its id."""
    window = find_window(env, "^" + re.escape(title) + "$", timeout)
    activate(env, window)
    return window


class _App:
    """What the applications share: a process in its own group and a window."""
    proc = None
    window = 0

    def _spawn(self, args, env):
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)

    def focus(self):
        activate(self.env, self.window)

    def center(self):
        return center(self.env, self.window)

    def geometry(self):
        return geometry(self.env, self.window)

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Terminal(_App):
    """A real terminal (xterm or lxterminal) with raw_reader.py inside.

    signals keeps Ctrl+C a signal (the reader dies as a shell's job would:
    see `alive`); bracketed asks for bracketed paste as a shell does; show
    fills the screen with that text, one copy a line, for a grab to select
    (a triple click in the middle selects one line)."""

    KINDS = ("xterm", "lxterminal")

    def __init__(self, env, kind="xterm", title=None, signals=False, bracketed=False, show="",
                 timeout=30):
        if kind not in self.KINDS:
            raise ValueError(f"unknown terminal {kind!r} (known: {', '.join(self.KINDS)})")
        self.env, self.kind = env, kind
        self.title = title or f"{kind} raw reader"
        self.folder = tempfile.mkdtemp(prefix=f"{kind}-", dir=env["HOME"])
        self.out = os.path.join(self.folder, "received")
        ready = os.path.join(self.folder, "ready")
        inner = [sys.executable, os.path.join(HERE, "raw_reader.py"), self.out, ready]
        inner += ["--signals"] * signals + ["--bracketed"] * bracketed
        if show:
            inner += ["--show", show]
        if kind == "xterm":
            args = ["xterm", "-title", self.title, "-geometry", "80x24", "-e", *inner]
        else:
            args = ["lxterminal", f"--title={self.title}", "--geometry=80x24",
                    f"--command={shlex.join(inner)}"]
        self._spawn(args, env)

        def started():
            if os.path.exists(ready):
                return True
            if self.proc.poll() is not None and self.proc.returncode != 0:
                raise AssertionError(f"{kind} ended ({self.proc.returncode}) before its reader ran")
            return False

        wait_until(f"the reader in {kind} in raw mode", started, timeout)
        with open(ready) as f:
            fields = f.read().split()
        self.reader_pid = int(fields[0])
        name = "^" + re.escape(self.title) + "$"
        self.window = int(fields[1]) if len(fields) > 1 else find_window(env, name, timeout)
        if kind == "lxterminal":  # its id is of an inner widget's: take the frame the WM manages
            self.window = find_window(env, name, timeout)

    def received(self):
        """Every byte the terminal sent its program so far."""
        try:
            with open(self.out, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def wait_for(self, data, timeout=15):
        """All that was received once it holds `data` (bytes)."""
        return until(f"{data!r} from {self.kind}", self.received, lambda got: data in got, timeout)

    def before_mark(self, hand, mark="\x1d"):
        """What the terminal sent before a mark typed now (Ctrl+]): whatever
        another program sent it earlier has arrived by then. The terminal
        must have the focus."""
        got = len(self.received())
        hand.key("ctrl+bracketright")
        data = self.wait_for(mark.encode(), timeout=15)
        return data[:data.index(mark.encode(), got)]

    def alive(self):
        """Whether the program in the terminal still runs."""
        try:
            os.kill(self.reader_pid, 0)
        except ProcessLookupError:
            return False
        with open(f"/proc/{self.reader_pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"

    def close(self):
        if self.alive():
            os.kill(self.reader_pid, 15)
        super().close()


class Editor(_App):
    """A real text editor (mousepad or gedit) on a file in the session's home.

    `text` is what the file holds at the start; the cursor is at its end."""

    KINDS = ("mousepad", "gedit")

    def __init__(self, env, kind="mousepad", text="", name=None, timeout=30):
        if kind not in self.KINDS:
            raise ValueError(f"unknown editor {kind!r} (known: {', '.join(self.KINDS)})")
        self.env, self.kind = env, kind
        self.path = os.path.join(env["HOME"], name or f"{kind}-notes.txt")
        with open(self.path, "w") as f:
            f.write(text)
        # Its accessible tree is what a grab reads: let GTK load its bridge.
        app_env = {k: v for k, v in env.items() if k != "NO_AT_BRIDGE"}
        end = ["--line=-1", "--column=-1"] if kind == "mousepad" else ["+999999"]
        first = ["--disable-server"] if kind == "mousepad" else ["--standalone"]
        self._spawn([kind, *first, *end, self.path], app_env)
        self.window = find_window(env, re.escape(os.path.basename(self.path)), timeout)

    def saved_text(self):
        with open(self.path) as f:
            return f.read()

    def save(self, hand, timeout=15):
        """Saves as a person does (Ctrl+S) and answers the text as the file
        then holds. The editor must have the focus and a change to save."""
        before = os.stat(self.path).st_mtime_ns, self.saved_text()
        hand.key("ctrl+s")
        wait_until(f"{self.kind} to save {self.path}",
                   lambda: (os.stat(self.path).st_mtime_ns, self.saved_text()) != before, timeout)
        return self.saved_text()

    def accessible_text(self):
        """The text of its editable views as read on the accessibility bus,
        or None while the editor is not on it yet."""
        r = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "a11y_text.py"), str(self.proc.pid)],
                           env=self.env, capture_output=True, text=True, timeout=30)
        if r.returncode == 3:
            return None
        if r.returncode != 0:
            raise AssertionError(f"reading {self.kind}'s accessible text failed: {r.stderr}")
        return "\n".join(json.loads(r.stdout))

    def wait_text(self, part, timeout=15):
        """Its accessible text once it holds `part`."""
        return until(f"{part!r} in {self.kind}", self.accessible_text,
                     lambda t: t is not None and part in t, timeout, step=0.25)


class PasteTarget(_App):
    """Our strict paste target (paste_target.cpp): a GTK window with a text
    view that pastes on exactly Ctrl+V, and reports each key it got (KEY),
    each chord it refused (REFUSED), what the clipboard offered (TARGETS),
    an image pasted (IMAGE) and its text after each change (TEXT). `text`
    is what the view holds at the start, all of it selected; `accessible`
    puts it on the accessibility bus, as GTK applications are by default."""

    def __init__(self, env, title="Paste target", text=None, accessible=False, timeout=20):
        self.env = env
        extra = [] if text is None else [text]
        app_env = {k: v for k, v in env.items() if not (accessible and k == "NO_AT_BRIDGE")}
        self.proc = subprocess.Popen([os.path.join(E2E, "paste_target"), title, *extra],
                                     env=app_env,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = Lines(self.proc)
        self.window = int(self.lines.wait("READY", timeout=timeout).split()[1], 16)

    def text(self):
        """Its text after the last change."""
        self.lines._pull()
        texts = [l for l in self.lines.seen if l.startswith("TEXT ")]
        return json.loads(texts[-1][5:]) if texts else ""

    def wait_text(self, part, timeout=15):
        """Its text once it holds `part`."""
        return until(f"{part!r} in the paste target", self.text, lambda t: part in t, timeout)

    def keys(self):
        """The key presses it got, as "KEY <keysym> <modifiers>" lines."""
        self.lines._pull()
        return [l for l in self.lines.seen if l.startswith(("KEY ", "REFUSED "))]

    def close(self):
        if self.proc.poll() is None:
            stop(self.proc)


def cut(hand, out, a, b, button=8, modifiers=""):
    """A trigger drag as a person makes it: pressed at a, held until the
    program shows the frozen frame (`out` is its Lines), moved to b over
    time and released there."""
    hand.move(*a)
    if modifiers:
        hand.keydown(modifiers)
    hand.press(button)
    out.wait_for(r"snip timing: ")
    hand.move(*b, duration=0.3)
    hand.finish_drag(button, modifiers)


def coop_index(data):
    """The Coop's index in the program's data folder ({"waiting": []} before
    there is one)."""
    try:
        with open(os.path.join(data, "Coop", "index.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {"waiting": []}


def coop_waiting(data):
    """The entries waiting in the Coop, oldest first."""
    return coop_index(data)["waiting"]


def wait_coop(data, count, timeout=20):
    """The waiting entries once there are `count` of them."""
    return until(f"{count} waiting in the Coop", lambda: coop_waiting(data),
                 lambda w: len(w) == count, timeout)


# The closed perch at the right edge, lower third of 1920x1080, as (w, h, x,
# y), and the middle of its bird.
CLOSED_PERCH = (96, 170, 1824, 584)
BIRD = (1872, 720)


def popups(env):
    """Mapped override-redirect children of the root: {id: (w, h, x, y)}.
    The picture that stands in for the perch while its page starts is none."""
    out = {}
    tree = run(env, "xwininfo", "-root", "-children")
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", tree, re.M):
        if "stand-in" in m.group(0):
            continue
        info = run(env, "xwininfo", "-id", m.group(1))
        if "Override Redirect State: yes" in info and "Map State: IsViewable" in info:
            out[m.group(1)] = tuple(int(v) for v in m.groups()[1:])
    return out


def find_perch(env, geometry=CLOSED_PERCH, timeout=20):
    """The id of the perch window once it shows at `geometry` (w, h, x, y)."""
    look = lambda: next((w for w, g in popups(env).items() if g == geometry), None)
    try:
        return wait_until(f"the perch at {geometry}", look, timeout)
    except AssertionError:
        raise AssertionError(f"no perch at {geometry}: {popups(env)}")


def perch_session(test, settings=None):
    """A composited X session of the test's own, past the welcome, with these
    stored settings. Answers its environment."""
    ctx = session(compositor=True)
    env = ctx.__enter__()
    test.addCleanup(ctx.__exit__, None, None, None)
    program_data(env, dict({"seen_welcome": True}, **(settings or {})))
    return env


def start_tarvo(test, env, ready=r"Tarvo web: overlay init complete", timeout=30):
    """Tarvo started in the session, stopped at the test's end. Waits for the
    `ready` line unless it is None; answers its output lines."""
    host = subprocess.Popen([os.path.join(os.environ["TARVO_BUILD_DIR"], "tarvo")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    test.addCleanup(host.wait, 10)
    test.addCleanup(host.terminate)
    out = Lines(host.stdout)
    if ready:
        out.wait_for(ready, timeout)
    return out
