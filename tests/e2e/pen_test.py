"""The markup editor on a real X server (Xvfb + openbox + xcompmgr): a Tarvo
Mode Ctrl+drag is caught, an ink is picked in the platform's colour picker,
strokes are drawn and Send pastes the marked-up snip into another program.
What lands is what the editor showed."""
import os
import subprocess
import time
import unittest

from apps import CONTROL_MASK, PasteTarget, button_taken, until
from human import Hand
from procs import Lines, program_data, run, stop
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
SHOTS = os.environ.get("TARVO_PEN_SHOTS")  # a folder to keep the screenshots in

CUT = (1230, 160, 1430, 310)  # inside the paste target's white text view
INK = (0x22, 0x55, 0xCC)  # typed into the picker; none of the editor's swatches


def decode_ppm(data):
    """(width, height, rgb bytes) of a binary PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]


class Picture:
    def __init__(self, ppm):
        self.w, self.h, self.rgb = decode_ppm(ppm)

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.rgb[i:i + 3])

    def white_mask(self):
        """Per row, an integer whose byte i is 1 where pixel i is white."""
        t = self.rgb.translate(bytes(1 if v >= 250 else 0 for v in range(256)))
        rows = []
        for y in range(self.h):
            r = t[y * self.w * 3:(y + 1) * self.w * 3]
            rows.append(int.from_bytes(r[0::3], "big") & int.from_bytes(r[1::3], "big")
                        & int.from_bytes(r[2::3], "big"))
        return rows

    def find(self, test, box=None):
        """The pixels (x, y) inside box (x0, y0, x1, y1) for which test holds."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        return [(x, y) for y in range(y0, y1) for x in range(x0, x1) if test(self.at(x, y))]


def screen(env, name):
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env, check=True,
                         capture_output=True, timeout=30).stdout
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["convert", "ppm:-", os.path.join(SHOTS, name + ".png")], input=ppm,
                       check=True)
    return Picture(ppm)


def near(c, ink, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(c, ink))


def white(c):
    return min(c) >= 250


class PenEditor(unittest.TestCase):
    def setUp(self):
        ctx = session(compositor=True)
        self.env = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        program_data(self.env, {"seen_welcome": True, "destinations": {"paste_target": "always"}})
        self.paste_target = PasteTarget(self.env, "Pen target")
        self.addCleanup(self.paste_target.close)
        self.target = self.paste_target.lines
        self.hand = Hand(self.env)
        tarvo = self.spawn([TARVO], stderr=subprocess.STDOUT)
        self.out = Lines(tarvo.stdout)
        self.out.wait_for(r"Tarvo web: overlay init complete", 30)

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, text=True, **kw)
        self.addCleanup(stop, p)
        return p

    def picker_open(self):
        return subprocess.run(["xdotool", "search", "--name", "^Choose a colour$"], env=self.env,
                              capture_output=True).returncode == 0

    def click(self, x, y):
        self.hand.click(x, y)

    def stroke(self, points):
        self.hand.move(*points[0])
        self.hand.press(1)
        for x, y in points[1:]:
            self.hand.move(x, y, duration=0.15)
        self.hand.release(1)
        time.sleep(0.3)

    def until_shown(self, name, failure, seen, timeout=6):
        """What seen answers for the first screenshot it answers anything for."""
        deadline = time.time() + timeout
        while True:
            found = seen(screen(self.env, name))
            if found:
                return found
            self.assertLess(time.time(), deadline, failure)
            time.sleep(0.3)

    def snip_on_screen(self, name):
        """The rectangle of the shown snip: the rows and columns of the dimmed
        screen that stay white (the editor's ✕ and stamp pill sit on two of
        its corners). Waits for it up to 5 s."""
        w, h = CUT[2] - CUT[0], CUT[3] - CUT[1]
        deadline = time.time() + 5
        while True:
            pic = screen(self.env, name)
            mask = pic.white_mask()
            rows = [y for y, m in enumerate(mask) if m.bit_count() >= w - 40]
            cols = 0
            for y in rows[20:-30]:
                cols |= mask[y]
            xs = [pic.w - 1 - i for i in range(pic.w) if cols >> (8 * i) & 1]
            if len(rows) == h and len(xs) == w and rows[-1] - rows[0] == h - 1:
                return (min(xs), rows[0], max(xs) + 1, rows[-1] + 1), pic
            if time.time() > deadline:
                self.fail(f"no snip of {w}x{h} on screen: {len(xs)}x{len(rows)} white\n"
                          + "\n".join(self.out.seen[-20:]))

    def test_a_caught_cut_gets_a_picked_ink_and_lands_as_the_editor_showed_it(self):
        self.paste_target.focus()
        self.hand.key("ctrl+space")
        self.out.wait_for(r"Tarvo follow_start\(summon\)")
        until("the session's Ctrl+left grab", lambda: button_taken(self.env, 1, CONTROL_MASK),
              bool)

        x0, y0, x1, y1 = CUT
        self.hand.move(x0, y0)
        self.hand.keydown("ctrl")
        self.hand.press(1)
        self.out.wait_for(r"snip timing: capture=\d+ms")
        for p in ((x0 + 80, y0 + 60), (x1, y1)):
            self.hand.move(*p)
        self.hand.finish_drag(1, "ctrl")
        self.out.wait_for(r"Tarvo pen holds the cut: 200x150 token=1")
        time.sleep(0.4)

        # The count shows the snip in the middle of the screen: a click on it
        # catches it (quickly: the countdown runs 4.2 s).
        time.sleep(0.6)
        self.click(960, 545)
        self.out.wait_for(r"Tarvo web: penEditBegin: done")
        time.sleep(1.0)  # the radial's bloom
        # The snip shows undimmed at its own size.
        (left, top, right, bottom), _ = self.snip_on_screen("2-editor")

        # The Colour node sits 100 px from the snip's corner at 26 degrees;
        # its fan holds the wheel (the only cyan on screen).
        self.click(right + 90, bottom + 44)
        cyan = self.until_shown(
            "3-colour-fan", "the colour fan shows no wheel",
            lambda pic: pic.find(lambda c: c[0] < 80 and c[1] > 200 and c[2] > 200,
                                 (right, bottom, min(pic.w, right + 700), min(pic.h, bottom + 200))))
        wx = sum(p[0] for p in cyan) // len(cyan)
        wy = sum(p[1] for p in cyan) // len(cyan)
        self.click(wx, wy)
        picker = run(self.env, "xdotool", "search", "--sync", "--name", "^Choose a colour$").split()[0]
        time.sleep(1.0)

        # The picker stands above the overlay, undimmed, and takes typing.
        geo = dict(l.split("=") for l in run(self.env, "xdotool", "getwindowgeometry", "--shell",
                                              picker).split())
        gx, gy, gw, gh = (int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        self.until_shown(
            "4-picker", "the picker is under the dim",
            lambda pic: len(pic.find(lambda c: min(c) >= 200, (gx, gy, gx + gw, gy + gh)))
            > gw * gh // 4)
        self.hand.type("#%02x%02x%02x" % INK)
        self.hand.key("Return")
        time.sleep(0.5)
        if self.picker_open():
            self.hand.key("Return")  # the entry took the first Return; this one selects
        deadline = time.time() + 10
        while self.picker_open():
            self.assertLess(time.time(), deadline, "the picker stays open")
            time.sleep(0.2)
        time.sleep(0.5)

        # A stroke that Ctrl+Z takes back (the editor has its keys again), then one that stays.
        self.stroke([(left + 20, top + 20), (left + 60, top + 30), (left + 100, top + 25)])
        self.hand.key("ctrl+z")
        time.sleep(0.3)
        kept = [(left + 30, top + 110), (left + 100, top + 70), (left + 170, top + 120)]
        self.stroke(kept)
        # The committed (smoothed) stroke, once the screen has settled.
        box = (left, top, right, bottom)
        drawn = screen(self.env, "5-drawn")
        deadline = time.time() + 5
        while time.time() < deadline:
            time.sleep(0.3)
            again = screen(self.env, "5-drawn")
            if again.find(lambda c: near(c, INK), box) == drawn.find(lambda c: near(c, INK), box):
                break
            drawn = again

        # Send: rung 0 of the exits, 150 px right of the corner and 66 below.
        self.click(right + 175, bottom + 66)
        image = self.target.wait_for(r"^IMAGE image/png \d+ (\d+)x(\d+)", 20)
        self.assertEqual((int(image.group(1)), int(image.group(2))), (200, 150))
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                             env=self.env, capture_output=True, check=True, timeout=10).stdout
        landed = Picture(subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png,
                                        capture_output=True, check=True).stdout)
        self.assertEqual((landed.w, landed.h), (200, 150))

        # Only the kept stroke, in the picked ink: the first was undone.
        ink_landed = set(landed.find(lambda c: near(c, INK)))
        self.assertTrue(ink_landed, "the picked ink is in the landed image")
        self.assertFalse([p for p in ink_landed if p[1] < 50], "the undone stroke landed")
        self.assertTrue(any(near(landed.at(x, y), INK, 6) for x, y in ink_landed),
                        "the stroke's core is the picked ink itself")
        # What was on screen is what landed, within a pixel.
        ink_shown = {(x - left, y - top) for x, y in drawn.find(lambda c: near(c, INK),
                                                                 (left, top, right, bottom))}

        def misses(a, b):
            return [(x, y) for x, y in a
                    if not any((x + dx, y + dy) in b for dx in (-1, 0, 1) for dy in (-1, 0, 1))]

        self.assertEqual(misses(ink_landed, ink_shown), [])
        self.assertEqual(misses(ink_shown, ink_landed), [])
        self.out.wait_for(r"Tarvo follow_start\(return\)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
