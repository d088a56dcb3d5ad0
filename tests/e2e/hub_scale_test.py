"""The hub over a Coop of thousands: opened from the taskbar and switched to
The Coop, its first tiles show; a new snip cut then reaches its first tile
and its header; then the first tile's actions as a user takes them (its
tooltip, Archive, Delete, a pick in select mode). Waits are on the pixels
themselves; the time is printed, the goals are the benchmarks'."""
import os
import subprocess
import time
import unittest

from coop_fixture import write_coop
from human import Hand
from procs import Lines, pixels, run, stop, wait_until
from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]
TARVO = os.path.join(BUILD, "tarvo")
ENTRIES = int(os.environ.get("HUB_SCALE_ENTRIES", "3000"))
BLUE = (40, 140, 220)
GREY = (128, 128, 128)
# The hub as the window manager places it on 1920x1080: The Coop's
# navigation entry and the picture of the first tile.
COOP_NAV = (568, 505)
FIRST_THUMB = (830, 470)
# The Coop's header line, "The Coop · N waiting".
HEADER = (725, 358, 200, 30)
# The first tile's buttons, the delete dialog's "Delete", and the footer's
# "Select" and (in select mode) "Archive".
FIRST_ARCHIVE = (788, 576)
FIRST_DELETE = (844, 576)
DELETE_OK = (1094, 600)
SELECT = (1351, 809)
SELECTED_ARCHIVE = (1271, 809)
# Where a tooltip of the first tile's Archive shows, below the pointer.
TIP = (760, 590, 200, 40)


def pixel(env, x, y):
    """The screen's colour at (x, y), from a screenshot."""
    shot = os.path.join(env["HOME"], "shot.png")
    subprocess.run(["import", "-window", "root", shot], env=env, check=True, timeout=60)
    return pixels(shot, [(x, y)])[0]


def region(env, shot, box):
    """The raw pixels of box (x, y, w, h) in a screenshot, or of the screen now."""
    if shot is None:
        shot = os.path.join(env["HOME"], "now.png")
        subprocess.run(["import", "-window", "root", shot], env=env, check=True, timeout=60)
    x, y, w, h = box
    return subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "rgb:-"],
                          check=True, capture_output=True, timeout=60).stdout


def near(a, b, slack=12):
    return len(a) == 3 and all(abs(x - y) <= slack for x, y in zip(a, b))


class HubAtScale(unittest.TestCase):
    def test_first_tiles_and_a_new_snip_of_a_large_queue(self):
        with session(compositor=True) as env:
            write_coop(env, ENTRIES, BLUE)

            tarvo = subprocess.Popen([TARVO], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
            self.addCleanup(stop, tarvo)
            out = Lines(tarvo)
            out.wait_for(rf"Coop: loaded {ENTRIES} waiting from disk", 30)
            out.wait_for(r"Tarvo web: overlay init complete", 30)
            hub = wait_until("the hub window", lambda: [
                l.split()[0] for l in run(env, "wmctrl", "-l").splitlines()
                if l.endswith(" Tarvo")], 30)[0]
            hand = Hand(env)
            # A taskbar restore: the window manager raises it, the page opens.
            run(env, "wmctrl", "-ia", hub)
            wait_until("the hub on screen",
                       lambda: not near(pixel(env, *COOP_NAV), (128, 128, 128)), 40)
            t0 = time.time()
            hand.click(*COOP_NAV)
            wait_until("the first tiles", lambda: near(pixel(env, *FIRST_THUMB), BLUE), 40)
            with open("/proc/loadavg") as f:
                load = f.read().split()[0]
            print(f"\nThe Coop drawn, {ENTRIES} waiting: {time.time() - t0:.2f} s (load {load})")

            # A fast-lane cut of the desktop beside the hub: with no target it
            # waits in the Coop, and the open hub shows it first.
            shot = os.path.join(env["HOME"], "before.png")
            subprocess.run(["import", "-window", "root", shot], env=env, check=True, timeout=60)
            hand.drag((60, 150), (260, 250), button=8, release=False)
            out.wait_for(r"snip timing: ", 30)
            hand.move(300, 300)
            t0 = time.time()
            hand.finish_drag(8)
            out.wait_for(rf"Coop: snip enqueued, {ENTRIES + 1} waiting", 30)
            # Its picture is the grey desktop it was cut from; the cut's dimmed
            # screen on the way is neither blue nor grey.
            wait_until("the new snip's tile", lambda: near(pixel(env, *FIRST_THUMB), GREY), 40)
            wait_until("the header's new count",
                       lambda: region(env, shot, HEADER) != region(env, None, HEADER), 40)
            with open("/proc/loadavg") as f:
                load = f.read().split()[0]
            print(f"A new snip's tile and header, {ENTRIES} waiting: {time.time() - t0:.2f} s (load {load})")

            def header_changes(from_shot):
                wait_until("the header's count to change",
                           lambda: region(env, from_shot, HEADER) != region(env, None, HEADER), 40)

            # The Archive button's tooltip shows while the pointer rests on
            # it, and goes with the tile it belonged to.
            hand.move(*FIRST_ARCHIVE)
            wait_until("the tooltip", lambda: region(env, shot, TIP) != region(env, None, TIP), 20)
            hand.click(*FIRST_ARCHIVE)
            out.wait("Coop: snip ", 30, until=lambda l: l.endswith(" archived"))
            wait_until("the new tile gone", lambda: near(pixel(env, *FIRST_THUMB), BLUE), 40)
            wait_until("the queue's count back",
                       lambda: region(env, shot, HEADER) == region(env, None, HEADER), 40)
            self.assertEqual(region(env, shot, TIP), region(env, None, TIP),
                             "the tooltip stayed after its tile went")

            # Delete, confirmed in its dialog.
            hand.click(*FIRST_DELETE)
            time.sleep(1)
            hand.click(*DELETE_OK)
            out.wait("Coop: snip ", 30, until=lambda l: l.endswith(" sent to the Dead Letter Office"))
            header_changes(shot)

            # Select mode: one tile picked and archived.
            deleted = os.path.join(env["HOME"], "deleted.png")
            subprocess.run(["import", "-window", "root", deleted], env=env, check=True, timeout=60)
            hand.click(*SELECT)
            time.sleep(1)
            hand.click(*FIRST_THUMB)
            time.sleep(0.5)
            hand.click(*SELECTED_ARCHIVE)
            out.wait("Coop: snip ", 30, until=lambda l: l.endswith(" archived"))
            header_changes(deleted)


if __name__ == "__main__":
    unittest.main(verbosity=2)
