"""The real program shows what became of a cut: after a delivered drag the
courier flies to the field, after a drag into a never destination a note says
so, and once the flight is over the overlay holds nothing.

Screens are read with XGetImage of a region, many times a second: `import`
takes half a second or more, longer than a flight."""
import ctypes
import os
import queue
import re
import subprocess
import tempfile
import threading
import time
import unittest

from apps import PasteTarget
from human import Hand
from procs import program_data, stop
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
SHOTS = os.environ.get("COURIER_SHOTS")  # keep the screenshots here to look at them

# The drag: pressed and released far below the target's field, so that the
# flight up to the field crosses screen that the snip's own courier never rode.
PRESS = (1750, 700)
RELEASE = (1800, 800)
# The part of the screen the flights and notes of these drags cross.
REGION = (1300, 150, 620, 930)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads a region of the root window as rows of BGRX bytes."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.libc = ctypes.CDLL("libc.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x11.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x11.XDefaultRootWindow(self.d)

    def grab(self, x, y, w, h):
        p = self.x11.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not p:
            raise RuntimeError("XGetImage failed")
        im = p.contents
        bpl = im.bytes_per_line
        raw = ctypes.string_at(im.data, bpl * h)
        self.libc.free(ctypes.cast(im.data, ctypes.c_void_p))
        self.libc.free(ctypes.cast(p, ctypes.c_void_p))
        if bpl != w * 4:
            raw = b"".join(raw[r * bpl:r * bpl + w * 4] for r in range(h))
        return Shot(w, h, raw, x, y)

    def close(self):
        self.x11.XCloseDisplay(self.d)


class Shot:
    def __init__(self, w, h, bgrx, ox, oy):
        self.w, self.h, self.bgrx, self.ox, self.oy = w, h, bgrx, ox, oy

    def px(self, x, y):
        i = ((y - self.oy) * self.w + (x - self.ox)) * 4
        b, g, r = self.bgrx[i], self.bgrx[i + 1], self.bgrx[i + 2]
        return r, g, b

    def count(self, box, pred, step=1):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1, step) for x in range(x0, x1, step) if pred(*self.px(x, y)))

    def where(self, box, pred):
        """The places in box whose pixel pred takes, given the place first."""
        x0, y0, x1, y1 = box
        return [(x, y) for y in range(y0, y1) for x in range(x0, x1) if pred(x, y, *self.px(x, y))]

    def differs(self, other, box, tol=24, step=2, skip=()):
        """How many sampled pixels of box, outside the boxes to skip, differ
        from the other shot."""
        return sum(
            1 for y in range(box[1], box[3], step) for x in range(box[0], box[2], step)
            if not inside(x, y, skip)
            and max(abs(a - b) for a, b in zip(self.px(x, y), other.px(x, y))) > tol)

    def rgb(self):
        """The pixels as raw RGB bytes, row by row."""
        rgb = bytearray(self.w * self.h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = self.bgrx[2::4], self.bgrx[1::4], self.bgrx[0::4]
        return bytes(rgb)

    def save(self, path):
        rgb = self.rgb()
        with tempfile.NamedTemporaryFile(suffix=".ppm", delete=False) as f:
            f.write(b"P6 %d %d 255\n" % (self.w, self.h) + bytes(rgb))
        subprocess.run(["convert", f.name, path], check=True)
        os.unlink(f.name)


def inside(x, y, boxes):
    return any(b[0] <= x < b[2] and b[1] <= y < b[3] for b in boxes)


def perch_box(env):
    """Where the perch is on screen (x0, y0, x1, y1), or None. It is a window
    of its own that changes by itself (its badge counts the Coop, it hides
    during a snip), so the overlay's checks leave it out."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                          text=True, check=True, timeout=10).stdout
    # The perch's own title; the size leaves out a 10 px stub.
    for m in re.finditer(r'"Tarvo Perch": \("tarvo" "Tarvo"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', tree):
        w, h, x, y = map(int, m.groups())
        if 10 < w < 1000 and x > -1000 and y > -1000:
            return (x, y, x + w, y + h)
    return None


def frame_edges(env, name):
    """Bands along the right and bottom edges of a window's frame: the window
    manager draws them focused or not, whichever window has the focus."""
    out = subprocess.run(["xdotool", "search", "--name", name, "getwindowgeometry", "--shell"],
                         env=env, capture_output=True, text=True, timeout=10).stdout
    g = dict(l.split("=", 1) for l in out.splitlines() if "=" in l)
    if not all(k in g for k in ("X", "Y", "WIDTH", "HEIGHT")):
        return []
    x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    return [(x + w - 8, y - 40, x + w + 8, y + h + 8), (x - 8, y + h - 8, x + w + 8, y + h + 8)]


def cap_blue(r, g, b):
    """The courier's cap: the only blue on these screens below the title bars.
    At 28 px it is a patch of about six by three pixels."""
    return b > 120 and b - r > 50


def note_ink(r, g, b):
    """The pill's dark navy."""
    return r < 45 and g < 45 and 30 < b < 70 and b > r + 8


class Lines:
    """The program's output, read on a thread and time-stamped on arrival."""

    def __init__(self, stream):
        self.q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put((time.time(), line.rstrip("\n")))

    def pump(self):
        while True:
            try:
                self.seen.append(self.q.get_nowait())
            except queue.Empty:
                return

    def find(self, pattern):
        self.pump()
        rx = re.compile(pattern)
        return next(((t, l) for t, l in self.seen if rx.search(l)), None)

    def wait_for(self, pattern, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            hit = self.find(pattern)
            if hit:
                return hit
            time.sleep(0.01)
        raise AssertionError(f"no line matching {pattern!r} in:\n" +
                             "\n".join(l for _, l in self.seen))


class Courier(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._x = session(compositor=True)
        cls.env = cls._x.__enter__()
        cls.target = PasteTarget(cls.env)
        cls.hand = Hand(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.target.close()
        cls._x.__exit__(None, None, None)

    def drag(self, tier):
        """Starts the program with the target at this tier and drags a cut
        from PRESS to RELEASE. Answers the output, the screen and a picture
        of the screen before the drag."""
        data_home = tempfile.mkdtemp(prefix=f"{tier}-", dir=self.env["HOME"])
        env = dict(self.env, XDG_DATA_HOME=data_home)
        program_data(env, {"seen_welcome": True, "destinations": {"paste_target": tier}})
        tarvo = subprocess.Popen([os.path.join(BUILD, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stop, tarvo)
        out = Lines(tarvo.stdout)
        out.wait_for(r"Tarvo web: overlay init complete", 30)
        self.target.focus()
        screen = Screen(env["DISPLAY"])
        self.addCleanup(screen.close)
        before = screen.grab(*REGION)
        self.hand.move(*PRESS)
        self.hand.press(8)
        out.wait_for(r"snip timing: ")
        self.hand.move(*RELEASE)
        # Released once the screen shows the courier's pill at the release
        # point, and held there a few frames more as a hand comes to rest:
        # the pill is drawn natively at once, while the page, which takes
        # the release point for the flight and the note from its poll of the
        # drag, reads it at its next animation frame.
        pill = (1600, RELEASE[1] - 50, 1912, RELEASE[1] - 34)
        deadline = time.time() + 10
        while True:
            self.during = screen.grab(*REGION)  # the snip as it shows on screen
            if self.during.count(pill, note_ink, 2) >= 100:
                break
            if time.time() > deadline:
                self.fail("the drag never showed on screen")
            time.sleep(0.05)
        time.sleep(0.3)
        self.hand.release(8)
        return out, screen, before

    def film(self, out, screen, until, seconds, region=REGION):
        """Shots of the region, each with its time, from now until the line
        `until` has come or the seconds are over."""
        shots = []
        deadline = time.time() + seconds
        while time.time() < deadline and not out.find(until):
            shots.append((time.time(), screen.grab(*region)))
            time.sleep(0.03)  # about 2 MB a shot
        return shots

    def keep(self, name, shot):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            shot.save(os.path.join(SHOTS, name))

    def test_a_delivered_cut_flies_the_courier(self):
        out, screen, before = self.drag("always")
        t_fly, _ = out.wait_for(r"Tarvo fly_courier\(land\)")
        # The bird flies from beside the release point up to the target's
        # field. Filmed from the hand-off on, when the snip's own pill has
        # left the screen; its band is left out all the same, since the
        # pill's light-blue text reads like the bird's cap.
        path = (1380, 180, 1920, RELEASE[1] + 20)
        pill = (1600, RELEASE[1] - 54, 1920, RELEASE[1] - 30)
        shots = self.film(out, screen, r"Tarvo park_overlay\(park-after-flight\)", 5,
                          (path[0], path[1], path[2] - path[0], path[3] - path[1]))
        self.keep("before.png", before)
        bird = lambda x, y, r, g, b: cap_blue(r, g, b) and not inside(x, y, [pill])
        caps = [(t, s.where(path, bird)) for t, s in shots]
        flying = [(t, c) for t, c in caps if len(c) >= 6]
        for i, (_, s) in enumerate(shots):
            self.keep(f"flight-{i:02d}.png", s)
        # What the user sees: the bird on screen during its flight, however
        # late the machine lets it come.
        self.assertTrue(flying, f"no courier in {len(shots)} shots of the flight")
        # One bird at a time, never a trail of its earlier places: each
        # shot's cap lies within one bird.
        for t, c in flying:
            xs, ys = [x for x, _ in c], [y for _, y in c]
            self.assertLess(max(max(xs) - min(xs), max(ys) - min(ys)), 28,
                            f"birds across x {min(xs)}-{max(xs)}, y {min(ys)}-{max(ys)}"
                            f" {(t - t_fly) * 1000:.0f} ms after the hand-off")
        print(f"courier first seen {(flying[0][0] - t_fly) * 1000:.0f} ms after the hand-off,"
              f" in {len(flying)} of {len(shots)} shots")

    def test_the_next_snip_shows_nothing_of_the_flight(self):
        out, screen, _ = self.drag("always")
        first = self.during
        out.wait_for(r"Tarvo park_overlay\(park-after-flight\)")
        time.sleep(0.3)
        # The next press brings the overlay back over the same desktop: the
        # screen shows what the first snip showed (the perch is hidden then
        # too), dimmed or not, and no bird of the flight. The target's frame
        # may be drawn focused in one and not in the other.
        self.hand.move(*PRESS)
        self.hand.press(8)
        self.addCleanup(self.hand.release, 8)
        out.wait_for(r"snip timing: ")
        time.sleep(0.8)
        shot = screen.grab(*REGION)
        self.keep("first-snip.png", first)
        self.keep("next-snip.png", shot)
        near = lambda a, b: max(abs(x - y) for x, y in zip(a, b)) <= 24
        half = lambda c: tuple(v // 2 for v in c)
        # Either snip may not be dimmed yet when it is read: a loaded machine
        # dims late. What must not differ is what the screen shows.
        dimmed = lambda a, b: near(a, b) or near(a, half(b)) or near(half(a), b)
        box = (1300, 150, 1920, 1080)
        skip = [
            # The first snip's own selection, undimmed inside its marching ants.
            (PRESS[0] - 4, PRESS[1] - 4, RELEASE[0] + 4, RELEASE[1] + 4),
            # Each snip's courier rides its pointer: up and to the right.
            (1600, PRESS[1] - 64, 1920, PRESS[1] - 16),
            (1600, RELEASE[1] - 64, 1920, RELEASE[1] - 16),
        ] + frame_edges(self.env, "^Paste target$")
        stray = [(x, y) for y in range(box[1], box[3], 2) for x in range(box[0], box[2], 2)
                 if not inside(x, y, skip) and not dimmed(shot.px(x, y), first.px(x, y))]
        where = ""
        if stray:
            xs, ys = [x for x, _ in stray], [y for _, y in stray]
            x, y = stray[len(stray) // 2]
            where = (f": {len(stray)} samples in x {min(xs)}-{max(xs)}, y {min(ys)}-{max(ys)};"
                     f" at ({x}, {y}) {shot.px(x, y)} where the first snip showed {first.px(x, y)}")
        self.assertLess(len(stray), 20, "the overlay came back with pixels of an earlier flight" + where)

    def never_drag(self):
        """A drag into a never destination, filmed from the flight's hook to
        the park after the note. Answers the shots with their times after the
        hook, and the screen before the drag."""
        out, screen, before = self.drag("never")
        out.wait_for(r"Tarvo: paste_target is a Never destination, routing to the Coop")
        t_fly, _ = out.wait_for(r"Tarvo fly_courier\(coop\)")
        shots = self.film(out, screen, r"Tarvo park_overlay\(note-hold\)", 6)
        t_park, _ = out.wait_for(r"Tarvo park_overlay\(note-hold\)")
        self.keep("before.png", before)
        return [(t - t_fly, s) for t, s in shots], t_park - t_fly, before

    # The note's anchor is 14 px right of and 46 px above the release point;
    # the pill sits 56 px above that, clear of the rows where the snip's own
    # pill rode.
    NOTE_TOP = RELEASE[1] - 46 - 56

    def test_a_never_destination_shows_its_note(self):
        shots, _, _ = self.never_drag()
        row = (1300, self.NOTE_TOP + 3, 1912, self.NOTE_TOP + 21)
        noted = [s for _, s in shots if s.count(row, note_ink, 2) >= 400]
        if noted:
            self.keep("note.png", noted[-1])
        self.assertTrue(noted, f"no note in {len(shots)} shots")

    def test_once_the_flight_and_the_note_are_over_the_overlay_holds_nothing(self):
        shots, park, before = self.never_drag()
        # The flight takes 650 ms and the note 2300 ms of the 2600 ms hold.
        # The quiet spell is read back from the park: a line read late under
        # load moves the flight's start, not the hold's end.
        flown = [s for t, s in shots if 1.2 < t < 2.0]
        quiet = [s for t, s in shots if park - 0.25 < t < park - 0.03]
        self.assertTrue(flown and quiet, f"shots at {[round(t, 2) for t, _ in shots]}")
        self.keep("flown.png", flown[-1])
        self.keep("quiet.png", quiet[-1])
        whole = (1300, 150, 1920, 1080)
        perch = perch_box(self.env)  # back on screen since the park
        skip = [perch] if perch else []
        # While the note shows, nothing else does.
        note = (1300, self.NOTE_TOP - 4, 1920, self.NOTE_TOP + 30)
        above = (1300, 150, 1920, note[1])
        below = (1300, note[3], 1920, 1080)
        for box in (above, below):
            self.assertLess(flown[-1].differs(before, box, skip=skip), 20,
                            f"the overlay shows more in {box} (perch at {perch})")
        self.assertLess(quiet[-1].differs(before, whole, skip=skip), 20,
                        f"the overlay still shows something (perch at {perch})")


if __name__ == "__main__":
    unittest.main(verbosity=2)
