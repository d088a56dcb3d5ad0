"""A private desktop session for end-to-end runs.

Every end-to-end test gets its whole session from here, so nothing it starts
can reach the session of the person running the tests:

    from xsession import session

    with session(compositor=True) as env:
        subprocess.run([tarvo], env=env)       # pass env to every child
        data = env["XDG_DATA_HOME"]            # the throw-away user's folders

session(width=1920, height=1080, compositor=None, display=True, a11y=True,
        wm="openbox")
yields an environment dict with its own
  - HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
    XDG_RUNTIME_DIR (a fresh folder, removed afterwards);
  - DISPLAY: an Xvfb on a free display with the window manager `wm` (one of
    WMS), at its own defaults in the throw-away home. compositor=None keeps
    the desktop's own choice: openbox and i3 have none, xfwm4, mutter and
    kwin composite themselves. compositor=True adds xcompmgr to openbox or
    i3; False turns the compositor of xfwm4 or kwin off (mutter always has
    one). display=False gives a session without X;
  - DBUS_SESSION_BUS_ADDRESS: a dbus-daemon listening in the private runtime
    folder, whose activated services inherit only this environment;
  - an accessibility bus (at-spi-bus-launcher) registered on that bus, its
    socket in the private runtime folder; a11y=False leaves it out.
The caller's DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, bus addresses and XDG
folders are never passed on. Start children only with this env (or a dict
built from it), never with os.environ.

temp_home() gives a further throw-away user's folders (HOME, XDG_* and
XDG_RUNTIME_DIR) for a fresh start inside one session:
dict(env, **home). x_session is the older name of session.

snapshot(path) lists every file under path with its size and mtime.
wm_log(env) is what the session's window manager has printed so far.

A test runs by hand without any wrapper (no dbus-run-session):
    TARVO_BUILD_DIR=build PYTHONPATH=tests/e2e python3 tests/e2e/smoke_test.py
ctest's e2e_isolation runs several tests from a sentinel session
(isolation_check.py) and fails when any of it is touched.
"""
import contextlib
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# What points a program at the caller's session; none of it is passed on.
CALLER_SESSION = ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                  "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "XDG_SESSION_ID", "XDG_SEAT",
                  "XDG_VTNR", "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_CURRENT_DESKTOP",
                  "DESKTOP_SESSION", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK", "GPG_AGENT_INFO",
                  "PULSE_SERVER", "PIPEWIRE_REMOTE", "XDG_ACTIVATION_TOKEN",
                  "DESKTOP_STARTUP_ID", "GIO_LAUNCHED_DESKTOP_FILE")
AT_SPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def _folders(root):
    home = os.path.join(root, "home")
    dirs = {
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
    }
    for d in dirs.values():
        os.makedirs(d, mode=0o700, exist_ok=True)
    os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
    return dirs


def _read_line(fd, what):
    out = b""
    try:
        while not out.endswith(b"\n"):
            chunk = os.read(fd, 256)
            if not chunk:
                raise RuntimeError(f"{what} did not report its address")
            out += chunk
    finally:
        os.close(fd)
    return out.decode().strip()


def _start_xvfb(env, width, height):
    """An Xvfb that never resets: by default the server resets when its last
    client leaves, and a client connecting meanwhile (the window manager
    after the accessibility bus set its root property) has its connection
    reset."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-noreset", "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp"],
        pass_fds=(w,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        return xvfb, ":" + _read_line(r, "Xvfb")
    except BaseException:
        xvfb.kill()
        xvfb.wait()
        raise


def _start_bus(env):
    """A session bus in the private runtime folder, in its own process group so
    that the services it activates end with it."""
    r, w = os.pipe()
    address = "unix:path=" + os.path.join(env["XDG_RUNTIME_DIR"], "bus")
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
         f"--print-address={w}"],
        pass_fds=(w,), env=env, start_new_session=True, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        return bus, _read_line(r, "dbus-daemon")
    except BaseException:
        bus.kill()
        bus.wait()
        raise


def _bus_has(env, name):
    r = subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
        env=env, capture_output=True, text=True, timeout=10)
    return "true" in r.stdout


def _start_a11y_bus(env):
    """The accessibility bus of this session, in a process group of its own."""
    launcher = subprocess.Popen([AT_SPI_LAUNCHER, "--launch-immediately"], env=env,
                                start_new_session=True, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while not _bus_has(env, "org.a11y.Bus"):
        if launcher.poll() is not None or time.time() > deadline:
            _stop_group(launcher)
            raise RuntimeError("the accessibility bus did not start")
        time.sleep(0.05)
    return launcher


# The window managers a session can have.
WMS = ("openbox", "xfwm4", "mutter", "i3", "kwin")
# Those that composite the screen themselves, unless told not to.
_OWN_COMPOSITOR = ("xfwm4", "mutter", "kwin")


def _wm_command(wm, compositor, env):
    """The window manager's command line and the environment it runs in; its
    settings start from their defaults in the session's own home."""
    wm_env = dict(env)
    if wm == "openbox":
        return ["openbox"], wm_env
    if wm == "xfwm4":
        # Its settings daemon is started by the session bus.
        return ["xfwm4"] + (["--compositor=off"] if compositor is False else []), wm_env
    if wm == "mutter":
        if compositor is False:
            raise ValueError("mutter always composites")
        wm_env["GSETTINGS_BACKEND"] = "memory"  # its defaults, and no settings daemon
        return ["mutter", "--x11", "--replace", "--sm-disable"], wm_env
    if wm == "i3":
        # A configuration of its own: the system one starts a first-run wizard
        # and a status bar.
        conf = os.path.join(env["XDG_CONFIG_HOME"], "i3", "config")
        os.makedirs(os.path.dirname(conf), exist_ok=True)
        with open(conf, "w") as f:
            f.write("font pango:monospace 8\n")
        return ["i3", "-c", conf], wm_env
    if wm == "kwin":
        if compositor is False:
            wm_env["KWIN_COMPOSE"] = "N"
        return ["kwin_x11", "--replace"], wm_env
    raise ValueError(f"unknown window manager {wm!r} (known: {', '.join(WMS)})")


def _cm_owned(env):
    """Whether a compositing manager holds the screen's _NET_WM_CM_S0."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(env["DISPLAY"].encode())
    if not d:
        return False
    try:
        return x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        x.XCloseDisplay(d)


def _wait_for_wm(env, wm, composited=False):
    """Until the window manager holds the screen (and, when the session is
    composited, a compositing manager draws it); a session without one is no
    session to test in, so its absence is an error, not a pass."""
    deadline = time.time() + 60
    while time.time() < deadline:
        if wm.poll() is not None:
            raise RuntimeError(f"the window manager exited with status {wm.returncode} "
                               "before it took the screen")
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                             capture_output=True, text=True).stdout
        if "window id" in out and (not composited or _cm_owned(env)):
            return
        time.sleep(0.1)
    raise RuntimeError("the window manager did not take the screen within 60 s")


def _stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def _group_gone(leader, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        leader.poll()  # a leader left as a zombie still holds the group
        try:
            os.killpg(leader.pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def _stop_group(leader):
    """Ends a process and everything it started in its process group."""
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(leader.pid, sig)
        except ProcessLookupError:
            break
        if _group_gone(leader, wait):
            break
    leader.poll()


@contextlib.contextmanager
def session(width=1920, height=1080, compositor=None, display=True, a11y=True, wm="openbox"):
    if wm not in WMS:
        raise ValueError(f"unknown window manager {wm!r} (known: {', '.join(WMS)})")
    root = tempfile.mkdtemp(prefix="tarvo-e2e-")
    env = {k: v for k, v in os.environ.items() if k not in CALLER_SESSION}
    env.update(_folders(root))
    started = []  # stopped last first
    wm_name, wm = wm, None
    groups = []  # the bus and the accessibility bus, stopped before X
    try:
        if display:
            xvfb, env["DISPLAY"] = _start_xvfb(env, width, height)
            started.append(xvfb)
        bus, env["DBUS_SESSION_BUS_ADDRESS"] = _start_bus(env)
        groups.append(bus)
        if a11y:
            groups.append(_start_a11y_bus(env))
        if display:
            args, wm_env = _wm_command(wm_name, compositor, env)
            wm_log = open(os.path.join(root, "wm.log"), "w")
            wm = subprocess.Popen(args, env=wm_env, stdout=wm_log, stderr=subprocess.STDOUT)
            wm_log.close()
            started.append(wm)
            own = wm_name in _OWN_COMPOSITOR and compositor is not False
            if compositor and not own:
                started.append(subprocess.Popen(["xcompmgr"], env=env, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
            _wait_for_wm(env, wm, composited=bool(compositor) or own)
        yield env
    finally:
        if wm is not None and wm.poll() is not None:
            # A session that lost its window manager tests nothing of a desktop.
            with open(os.path.join(root, "wm.log"), errors="replace") as f:
                log = f.read()[-2000:]
            print(f"the window manager exited with status {wm.returncode} during the session; "
                  f"its last lines:\n{log}", file=sys.stderr, flush=True)
        xvfb = started.pop(0) if display and started else None
        for p in reversed(started):
            _stop(p)
        for p in reversed(groups):
            _stop_group(p)
        if xvfb is not None:
            _stop(xvfb)
        shutil.rmtree(root, ignore_errors=True)


x_session = session


def wm_log(env):
    """What the session's window manager has printed so far."""
    with open(os.path.join(os.path.dirname(env["HOME"]), "wm.log"), errors="replace") as f:
        return f.read()


@contextlib.contextmanager
def temp_home():
    """The folders of a further throw-away user."""
    root = tempfile.mkdtemp(prefix="tarvo-e2e-home-")
    try:
        yield _folders(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def snapshot(path):
    """Every file under path with its size and modification time."""
    out = {}
    for base, _, files in os.walk(path):
        for f in files:
            p = os.path.join(base, f)
            st = os.stat(p)
            out[p] = (st.st_size, st.st_mtime_ns)
    return out
