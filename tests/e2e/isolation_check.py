"""Runs a command (the end-to-end tests) as if from a desktop session, and
fails when anything of that session was touched.

The caller's session is a sentinel: a runtime folder holding listening
sockets where the session bus and the accessibility bus would be, a home with
XDG folders, and an Xvfb as DISPLAY that logs every client. The check fails
when a file in the runtime folder or the home is created, removed or changed,
when anything connects to one of the sentinel sockets, or when any client
connects to the sentinel display.

    isolation_check.py -- COMMAND [ARG...]
"""
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time


class Listener:
    """A unix socket that records who connects to it."""

    def __init__(self, path):
        self.path = path
        self.hits = 0
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.hits += 1
            conn.close()

    def close(self):
        self.sock.close()


def tree(path):
    """Every entry under path: its kind, inode, size, mode and mtime."""
    out = {}
    for base, dirs, files in os.walk(path):
        for name in dirs + files:
            p = os.path.join(base, name)
            st = os.lstat(p)
            out[os.path.relpath(p, path)] = (stat.S_IFMT(st.st_mode), st.st_ino, st.st_size,
                                              stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return out


def differences(before, after):
    out = []
    for p in sorted(before.keys() - after.keys()):
        out.append(f"removed {p}")
    for p in sorted(after.keys() - before.keys()):
        out.append(f"created {p}")
    for p in sorted(before.keys() & after.keys()):
        if before[p] != after[p]:
            out.append(f"changed {p}")
    return out


def start_sentinel_display(log):
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-audit", "4", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("the sentinel Xvfb did not report a display")
        number += chunk
    os.close(r)
    return xvfb, number.decode().strip()


def x_clients(log_path):
    with open(log_path, errors="replace") as f:
        return [l.strip() for l in f if re.search(r"client \d+ connected", l)]


def main(argv):
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        print("usage: isolation_check.py -- COMMAND [ARG...]", file=sys.stderr)
        return 2
    command = argv[argv.index("--") + 1:]

    root = tempfile.mkdtemp(prefix="tarvo-sentinel-")
    log_path = os.path.join(root, "xvfb.log")
    log = open(log_path, "w")
    xvfb, number = start_sentinel_display(log)
    listeners = []
    try:
        runtime = os.path.join(root, "runtime")
        home = os.path.join(root, "home")
        for d in (runtime, os.path.join(runtime, "at-spi"), os.path.join(home, ".config"),
                  os.path.join(home, ".local", "share"), os.path.join(home, ".cache")):
            os.makedirs(d, mode=0o700)
        # What a desktop session keeps there: its buses' sockets, the
        # accessibility bus under the display's number, some state.
        bus = Listener(os.path.join(runtime, "bus"))
        a11y = Listener(os.path.join(runtime, "at-spi", f"bus_{number}"))
        a11y_plain = Listener(os.path.join(runtime, "at-spi", "bus"))
        listeners = [bus, a11y, a11y_plain]
        for path, text in ((os.path.join(runtime, "session-state"), "desktop\n"),
                           (os.path.join(home, ".config", "settings.ini"), "[user]\n"),
                           (os.path.join(home, ".local", "share", "data"), "data\n")):
            with open(path, "w") as f:
                f.write(text)

        env = dict(os.environ,
                   DISPLAY=":" + number,
                   XDG_RUNTIME_DIR=runtime,
                   HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus.path)
        # As on a desktop, the accessibility bus is found through the session
        # bus: a stray launcher then replaces the caller's socket.
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env.pop("WAYLAND_DISPLAY", None)
        # Give the sentinel X server time to log anything of its own start.
        time.sleep(0.2)
        clients_before = x_clients(log_path)
        before = {"runtime folder": tree(runtime), "home": tree(home)}

        run = subprocess.run(command, env=env)

        after = {"runtime folder": tree(runtime), "home": tree(home)}
        time.sleep(0.2)
        faults = []
        for where in before:
            faults += [f"the caller's {where}: {d}" for d in differences(before[where],
                                                                        after[where])]
        for name, l in (("session bus", bus), ("accessibility bus", a11y),
                        ("accessibility bus", a11y_plain)):
            if l.hits:
                faults.append(f"the caller's {name} socket {l.path} was connected to "
                              f"{l.hits} time(s)")
        clients = x_clients(log_path)[len(clients_before):]
        if clients:
            faults.append(f"the caller's display :{number} had {len(clients)} client(s): "
                          + "; ".join(clients[:5]))
        if run.returncode != 0:
            faults.append(f"the command failed with status {run.returncode}: {' '.join(command)}")
        if faults:
            print("isolation check failed:", file=sys.stderr)
            for f in faults:
                print("  " + f, file=sys.stderr)
            return 1
        print("isolation check passed: the caller's runtime folder, home, buses and display "
              "were not touched")
        return 0
    finally:
        for l in listeners:
            l.close()
        xvfb.terminate()
        try:
            xvfb.wait(5)
        except subprocess.TimeoutExpired:
            xvfb.kill()
        log.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
