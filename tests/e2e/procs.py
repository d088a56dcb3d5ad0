"""What the real-X scripts share besides their session: a child's output
lines, waits, and the command-line tools they drive."""
import json
import os
import queue
import re
import subprocess
import threading
import time


class Lines:
    """A child's output lines, read on a thread of their own.

    Every line is kept in `seen`, so `wait_for` also finds lines that came
    before it. `wait` and `drain` read on from where the last of them stopped,
    for a child whose lines are answers to what the test just did."""

    def __init__(self, source):
        # A process or the stream itself.
        stream = getattr(source, "stdout", source)
        self.q = queue.Queue()
        self.seen = []
        self._read = 0
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self.q.put(line.rstrip("\n"))

    def _pull(self, timeout=0):
        """Moves what has arrived into `seen`; waits up to `timeout` for a line
        when nothing has."""
        try:
            self.seen.append(self.q.get(timeout=timeout) if timeout > 0 else self.q.get_nowait())
        except queue.Empty:
            return
        while not self.q.empty():
            self.seen.append(self.q.get())

    def wait_for(self, pattern, timeout=20, nth=1):
        """The nth line matching, counted from the first line."""
        rx = re.compile(pattern)
        deadline = time.time() + timeout
        while True:
            self._pull()
            found = [m for m in map(rx.search, self.seen) if m]
            if len(found) >= nth:
                return found[nth - 1]
            if time.time() > deadline:
                raise AssertionError(f"no line matching {pattern!r} in:\n" + "\n".join(self.seen))
            self._pull(timeout=min(0.05, max(0.0, deadline - time.time())))

    def wait(self, prefix, timeout=10, until=None):
        """The next line starting with `prefix` (and passing `until`); the lines
        before it are passed over for good."""
        deadline = time.time() + timeout
        while True:
            self._pull()
            while self._read < len(self.seen):
                line = self.seen[self._read]
                self._read += 1
                if line.startswith(prefix) and (until is None or until(line)):
                    return line
            if time.time() > deadline:
                raise AssertionError(f"no line starting with {prefix!r} in:\n" +
                                     "\n".join(self.seen[-30:]))
            self._pull(timeout=min(0.05, max(0.0, deadline - time.time())))

    def drain(self):
        """The lines not yet read by `wait` or `drain`."""
        self._pull()
        out = self.seen[self._read:]
        self._read = len(self.seen)
        return out


def program_data(env, settings):
    """The program's data folder in this session, with these stored settings.
    Answers the folder."""
    data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump(settings, f)
    return data


def run(env, *args, timeout=60):
    return subprocess.run(list(args), env=env, check=True, capture_output=True, text=True,
                          timeout=timeout).stdout


def pixels(path, points):
    """The 8-bit colours of an image at the given points."""
    fmt = " ".join(f"%[fx:int(255*p{{{x},{y}}}.{c}+0.5)]" for x, y in points for c in "rgb")
    out = subprocess.run(["convert", path, "-format", fmt, "info:"], check=True,
                         capture_output=True, text=True, timeout=60).stdout.split()
    v = [int(n) for n in out]
    return [tuple(v[i:i + 3]) for i in range(0, len(v), 3)]


def wait_until(what, check, timeout=15.0, step=0.1):
    """`check`'s first true answer, tried every `step` seconds."""
    deadline = time.time() + timeout
    while True:
        v = check()
        if v:
            return v
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


def stop(p):
    """Ends a child: asked first, then killed."""
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(10)
    if p.stdout:
        p.stdout.close()
