"""A private X session for end-to-end runs: Xvfb on a free display, openbox,
and optionally xcompmgr. Run the whole test under dbus-run-session."""
import contextlib
import os
import shutil
import subprocess
import tempfile
import time


@contextlib.contextmanager
def x_session(width=1920, height=1080, compositor=False):
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not report a display")
        number += chunk
    os.close(r)
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    helpers = [subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]
    if compositor:
        helpers.append(subprocess.Popen(["xcompmgr"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
    # Wait until the window manager has taken over.
    deadline = time.time() + 10
    while time.time() < deadline:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                             capture_output=True, text=True).stdout
        if "window id" in out:
            break
        time.sleep(0.1)
    try:
        yield env
    finally:
        for p in helpers + [xvfb]:
            p.terminate()
        for p in helpers + [xvfb]:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


@contextlib.contextmanager
def temp_home():
    """XDG folders of a throw-away user."""
    root = tempfile.mkdtemp(prefix="tarvo-e2e-")
    dirs = {k: os.path.join(root, k.lower()) for k in
            ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME")}
    for d in dirs.values():
        os.makedirs(d, mode=0o700)
    dirs["HOME"] = root
    try:
        yield dirs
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
