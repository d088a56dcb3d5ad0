"""Input as a hand gives it: buttons and keys held for as long as a person
holds them, pointer moves spread over time, a short pause after each release.

Every real-X script drives the program through a `Hand`; a zero-length
`xdotool click` hides faults that only a real press and release show (a menu
that closes on the release, a paste that meets a modifier still held).
Each gesture is one xdotool process with its own `sleep` steps, so the timing
holds however slowly Python itself is scheduled."""
import subprocess

# A press as a person makes it: 80-200 ms. The default sits in the middle.
HOLD = 0.12
# Between a modifier and the key it modifies, and after a release.
GAP = 0.04
AFTER = 0.1
# Pointer moves: one step per frame of a 60 Hz screen.
STEP = 1 / 60


def _chord(chord):
    keys = [k for k in chord.split("+") if k]
    if not keys:
        raise ValueError(f"empty key chord {chord!r}")
    return keys


class Hand:
    def __init__(self, env):
        self.env = env

    def _xdo(self, *args, timeout=30):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, timeout=timeout)

    def position(self):
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env, check=True,
                             capture_output=True, text=True, timeout=10).stdout
        v = dict(line.split("=", 1) for line in out.split())
        return int(v["X"]), int(v["Y"])

    @staticmethod
    def _path(a, b, duration):
        """The moves from a to b over `duration` seconds, as xdotool steps."""
        steps = max(1, round(duration / STEP))
        out = []
        for i in range(1, steps + 1):
            t = i / steps
            t = t * t * (3 - 2 * t)  # eased, as a hand starts and stops
            x = round(a[0] + (b[0] - a[0]) * t)
            y = round(a[1] + (b[1] - a[1]) * t)
            out += ["mousemove", x, y, "sleep", f"{duration / steps:.4f}"]
        return out

    def move(self, x, y, duration=0.2):
        """Moves the pointer to (x, y) over `duration` seconds."""
        self._xdo(*self._path(self.position(), (x, y), duration))

    def press(self, button=1):
        self._xdo("mousedown", button)

    def release(self, button=1):
        self._xdo("mouseup", button, "sleep", AFTER)

    def click(self, x=None, y=None, button=1, hold=HOLD, duration=0.2):
        """Moves to (x, y) when given, then presses and releases `button`
        after `hold` seconds."""
        steps = [] if x is None else self._path(self.position(), (x, y), duration) + ["sleep", GAP]
        self._xdo(*steps, "mousedown", button, "sleep", hold, "mouseup", button, "sleep", AFTER)

    def multi_click(self, x, y, count=2, button=1, hold=0.08, gap=0.09, duration=0.2):
        """A double (count=2) or triple click at (x, y), as quickly as a person
        makes one: short presses, well inside the toolkits' multi-click time."""
        steps = self._path(self.position(), (x, y), duration) + ["sleep", GAP]
        for i in range(count):
            steps += ["mousedown", button, "sleep", hold, "mouseup", button]
            steps += ["sleep", gap if i < count - 1 else AFTER]
        self._xdo(*steps)

    def drag(self, a, b, button=1, modifiers="", hold=HOLD, duration=0.35, release=True):
        """Holds `modifiers` (e.g. "alt"), presses `button` at a, moves to b
        over `duration` seconds and releases there (unless `release` is
        false: then `finish_drag` ends it)."""
        mods = _chord(modifiers) if modifiers else []
        steps = self._path(self.position(), a, 0.15)
        for m in mods:
            steps += ["keydown", m, "sleep", GAP]
        steps += ["mousedown", button, "sleep", hold]
        steps += self._path(a, b, duration)
        if release:
            steps += ["sleep", GAP, "mouseup", button]
            for m in reversed(mods):
                steps += ["sleep", GAP, "keyup", m]
            steps += ["sleep", AFTER]
        self._xdo(*steps)

    def finish_drag(self, button=1, modifiers=""):
        steps = ["mouseup", button]
        for m in reversed(_chord(modifiers) if modifiers else []):
            steps += ["sleep", GAP, "keyup", m]
        self._xdo(*steps, "sleep", AFTER)

    def wheel(self, up=False, notches=1):
        """Wheel notches (down by default), each a short press as a wheel gives."""
        b = 4 if up else 5
        steps = []
        for _ in range(notches):
            steps += ["mousedown", b, "sleep", 0.01, "mouseup", b, "sleep", 0.06]
        self._xdo(*steps)

    def key(self, chord, hold=HOLD):
        """A chord such as "alt+c": modifiers down in order, the last key held
        for `hold` seconds, then everything up in reverse order."""
        keys = _chord(chord)
        steps = []
        for k in keys[:-1]:
            steps += ["keydown", k, "sleep", GAP]
        steps += ["keydown", keys[-1], "sleep", hold, "keyup", keys[-1]]
        for k in reversed(keys[:-1]):
            steps += ["sleep", GAP, "keyup", k]
        self._xdo(*steps, "sleep", AFTER)

    def keydown(self, chord):
        steps = []
        for k in _chord(chord):
            steps += ["keydown", k, "sleep", GAP]
        self._xdo(*steps)

    def keyup(self, chord):
        steps = []
        for k in reversed(_chord(chord)):
            steps += ["keyup", k, "sleep", GAP]
        self._xdo(*steps, "sleep", AFTER)

    def type(self, text, delay=0.06):
        """Types `text` a key at a time, `delay` seconds apart."""
        self._xdo("type", "--delay", int(delay * 1000), "--", text, timeout=30 + len(text) * delay * 4)
