"""Delivery into an office document and a browser page on a real X server:
a picture pasted into Writer, which keeps it selected, is not replaced by the
next one, and a text round with a Tab and line breaks arrives whole in a
Chromium rich-text field without pressing anything else on the page."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from apps import PasteTarget, coop_index, coop_waiting, find_window, selection_text, until
from procs import stop
from terminals_test import TarvoSession

BUILD = os.environ["TARVO_BUILD_DIR"]
HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"

# Counts the pictures in the documents of the application with the given pid,
# over the session's accessibility bus.
COUNT_IMAGES = r"""
import sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def count(n, depth=0):
    if n is None or depth > 30:
        return 0
    try:
        here = 1 if n.get_role() == Atspi.Role.IMAGE else 0
        return here + sum(count(n.get_child_at_index(i), depth + 1)
                          for i in range(min(n.get_child_count(), 500)))
    except Exception:
        return 0
d = Atspi.get_desktop(0)
for i in range(d.get_child_count()):
    a = d.get_child_at_index(i)
    if a is not None and a.get_process_id() == int(sys.argv[1]):
        print(count(a))
        sys.exit(0)
sys.exit(3)
"""

PAGE = """<!doctype html><title>page</title>
<div id="field" contenteditable="true" style="width:600px;height:300px;border:1px solid">
</div>
<button id="send" onclick="window.pressed = (window.pressed || 0) + 1">Send</button>
<script>
  function report() {
    document.title = JSON.stringify({text: document.getElementById('field').innerText,
                                     pressed: window.pressed || 0,
                                     focus: document.activeElement.id});
  }
  setInterval(report, 100);
</script>
"""


class RealApps(TarvoSession):
    def spawn(self, args, env=None):
        proc = subprocess.Popen(args, env=env or self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(stop, proc)
        return proc

    @unittest.skipUnless(shutil.which("soffice") and os.path.exists(
        "/usr/lib/libreoffice/program/libvclplug_gtk3lo.so"), "LibreOffice Writer not installed")
    def test_three_snips_into_writer_make_three_pictures(self):
        # Its own profile: a second Writer of the same user would hand the
        # document over to the first one, wherever that runs.
        env = {k: v for k, v in self.env.items() if k != "NO_AT_BRIDGE"}
        writer = self.spawn(["soffice", "-env:UserInstallation=file://" + self.env["HOME"] +
                             "/lo-profile", "--writer", "--norestore", "--nologo"], env)
        window = find_window(self.env, "LibreOffice Writer", timeout=150)
        out = self.start_tarvo({"soffice.bin": "always"})
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], env=self.env,
                       timeout=20)
        self.hand.type("three pictures:")

        def pictures():
            r = subprocess.run([SYSTEM_PYTHON, "-c", COUNT_IMAGES, str(writer_pid())],
                               env=self.env, capture_output=True, text=True, timeout=30)
            return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else -1

        def writer_pid():
            r = subprocess.run(["xdotool", "getwindowpid", str(window)], env=self.env,
                               capture_output=True, text=True, timeout=10)
            return int(r.stdout.strip())

        for n in range(1, 4):
            self.hand.drag((200 + 40 * n, 300), (420 + 40 * n, 460), button=8, release=False)
            out.wait_for(r"snip timing: ", nth=n)
            self.hand.move(900, 600)
            self.hand.finish_drag(8)
            out.wait_for(r"Coop: snip enqueued", 30, nth=n)
            until(f"{n} pictures in the document", pictures, lambda c: c == n, 30)
        self.assertEqual([e["outcome"] for e in coop_waiting(self.data)], ["delivered"] * 3)

    def test_a_text_round_with_a_tab_arrives_whole_in_a_chromium_field(self):
        lines = "first line of three\n\tsecond line, after a tab\nthird line"
        page = os.path.join(self.env["HOME"], "page.html")
        with open(page, "w") as f:
            f.write(PAGE)
        source = PasteTarget(self.env, "Grab source", text=lines)
        self.addCleanup(source.close)
        out = self.start_tarvo()
        source.focus()
        self.hand.key("ctrl+a")
        until("the selection", lambda: selection_text(self.env, "primary"), lambda t: t == lines)
        self.hand.key("alt+c")
        out.wait_for(r"Coop: text enqueued, 1 waiting", 15)
        source.close()

        self.spawn(["chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--password-store=basic",
                    "--user-data-dir=" + os.path.join(self.env["HOME"], "chromium"),
                    "--window-size=900,700", "--window-position=0,0", "file://" + page])
        window = find_window(self.env, '"focus":', timeout=60)

        def state():
            r = subprocess.run(["xdotool", "getwindowname", str(window)], env=self.env,
                               capture_output=True, text=True, timeout=10)
            name = r.stdout.strip()
            try:
                return json.loads(name[:name.rindex("}") + 1])
            except ValueError:
                return {}

        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], env=self.env,
                       timeout=20)
        # Into the field, as the user clicks it.
        until("the field focused", lambda: (self.hand.click(300, 250), state())[1],
              lambda s: s.get("focus") == "field", 20, step=1.0)
        self.hand.key("alt+v")
        until("the round archived", lambda: coop_index(self.data), lambda i: not i["waiting"], 20)
        got = until("the round in the field", state,
                    lambda s: "third line" in s.get("text", ""), 10)
        self.assertEqual(got["text"].strip("\n"), lines)
        self.assertEqual((got["pressed"], got["focus"]), (0, "field"))


if __name__ == "__main__":
    unittest.main()
