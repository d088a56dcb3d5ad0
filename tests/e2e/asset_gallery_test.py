"""The page assets in the real engine: every mascot slot and icon decodes at
its size, both font files load and the token sheet's values apply. A
screenshot of the gallery is kept where TARVO_GALLERY_SHOT points, for a
person to look at (tools/art/gallery-screenshot.sh)."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from xsession import session

BUILD = os.environ["TARVO_BUILD_DIR"]

SIZES = {
    "/mascot/flight-strip.png": (1280, 256), "/mascot/session-mark.png": (96, 90),
    "/mascot/session-mark-paper.png": (96, 90), "/mascot/coop-hero.png": (435, 565),
    "/mascot/alert-excl.png": (94, 308), "/mascot/alert-excl-pop.png": (223, 337),
    "/mascot/coop-empty.png": (620, 575), "/mascot/coop-swept.png": (505, 620),
    "/mascot/dlo-empty.png": (490, 386), "/mascot/postmarks-confused.png": (690, 720),
    "/mascot/celebrate.png": (500, 450), "/mascot/welcome-hero.png": (349, 483),
    "/mascot/fastlane-runner.png": (480, 380), "/mascot/privacy-trench.png": (370, 456),
    "/mascot/egg-hearteyes.png": (430, 426), "/mascot/egg-flexing.png": (420, 416),
    "/mascot/egg-dizzy.png": (375, 360), "/mascot/egg-frondle.png": (360, 416),
    "/mascot/tray-icon.png": (32, 32), "/mascot/tray-icon-alert.png": (32, 32),
    "/mascot/taskbar-icon-alert.png": (512, 512), "/mascot/roost.png": (474, 512),
    "/mascot/settings-hero.png": (474, 512), "/mascot/stand.png": (421, 414),
    "/mascot/envelope.png": (213, 144), "/mascot/sweep.gif": (1562, 739),
    "/test-icons/32x32.png": (32, 32), "/test-icons/128x128.png": (128, 128),
    "/test-icons/128x128@2x.png": (256, 256), "/test-icons/512x512.png": (512, 512),
}


def page_spread(png):
    """Standard deviation of the screenshot's page area (0 when blank)."""
    out = subprocess.run(["convert", png, "-crop", "1800x900+60+80", "+repage", "-format",
                          "%[fx:standard_deviation]", "info:"], capture_output=True, text=True, check=True)
    return float(out.stdout)


def run_gallery(shot):
    """Starts the gallery, waits for its report, screenshots the screen."""
    with session() as xenv:
        # Xvfb has no GPU: the engine's GL compositing paints seconds late there,
        # while its plain path gives the same pixels at once.
        env = dict(xenv, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        host = subprocess.Popen([os.path.join(BUILD, "tests", "e2e", "asset_gallery_host")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            report = None
            deadline = time.time() + 60
            while report is None and time.time() < deadline:
                line = host.stdout.readline()
                if not line:
                    break
                if line.startswith("GALLERY "):
                    report = json.loads(line[len("GALLERY "):])
            if report is None:
                host.kill()
                raise AssertionError("no report from the gallery (exit %s)" % host.wait(10))
            # The engine paints large pictures a few seconds after they decode:
            # shoot until the page area stops changing.
            last = None
            deadline = time.time() + 30
            while time.time() < deadline:
                subprocess.run(["import", "-window", "root", shot], env=env, check=True, timeout=30)
                spread = page_spread(shot)
                if os.environ.get("TARVO_GALLERY_TRACE"):
                    print("spread", round(time.time(), 1), spread)
                if last is not None and spread > 0.1 and abs(spread - last) < 0.002:
                    break
                last = spread
                time.sleep(1.0)
            return report
        finally:
            host.stdout.close()
            if host.poll() is None:
                host.terminate()
            try:
                host.wait(10)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait(5)


class AssetGallery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shot = os.environ.get("TARVO_GALLERY_SHOT")
        cls.tmp = None
        if not shot:
            cls.tmp = tempfile.TemporaryDirectory()
            shot = os.path.join(cls.tmp.name, "gallery.png")
        cls.shot = shot
        cls.report = run_gallery(shot)

    @classmethod
    def tearDownClass(cls):
        if cls.tmp:
            cls.tmp.cleanup()

    def test_every_picture_decodes_at_its_slot_size(self):
        images = self.report["images"]
        self.assertEqual(set(images), set(SIZES))
        for key, (w, h) in SIZES.items():
            with self.subTest(key=key):
                self.assertTrue(images[key]["loaded"], key)
                self.assertEqual((images[key]["width"], images[key]["height"]), (w, h))

    def test_both_font_files_load_under_the_family_name(self):
        faces = [f for f in self.report["faces"] if f["family"].strip('"') == "Hanken Grotesk"]
        self.assertEqual(len(faces), 2, self.report["faces"])
        for f in faces:
            self.assertEqual(f["status"], "loaded", f)
            self.assertEqual(f["weight"], "100 900")
        self.assertTrue(self.report["font_check"])
        self.assertTrue(self.report["font_differs_from_fallback"])

    def test_token_values_apply(self):
        t = self.report["tokens"]
        self.assertEqual(t["weight_medium"], "600")
        self.assertEqual(t["bg"], "rgb(255, 253, 248)")  # --bg is the surface, not the cream
        self.assertEqual(t["cream"], "rgb(244, 239, 227)")
        self.assertEqual(t["green"], "rgb(61, 107, 217)")  # --green is postal blue
        self.assertTrue(t["body_font"].startswith('"Hanken Grotesk"'), t["body_font"])

    def test_screenshot_shows_the_gallery(self):
        size = subprocess.run(["identify", "-format", "%w %h", self.shot], capture_output=True, text=True,
                              check=True).stdout.split()
        self.assertEqual(size, ["1920", "1080"])
        self.assertGreater(page_spread(self.shot), 0.1, "the page area is (nearly) blank")


if __name__ == "__main__":
    unittest.main(verbosity=2)
