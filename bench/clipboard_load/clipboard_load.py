#!/usr/bin/env python3
"""The clipboard's write attempts on a loaded X server, beside the goal that
every recorded answer is what the clipboard holds.

    python3 bench/clipboard_load/clipboard_load.py [BUILD_DIR] [--trials N] [--budget MS]

Runs bench_clipboard_probe in a private session (Xvfb + openbox): first on an
idle server, then while another client grabs the server for 100 ms at a time,
once with a 20 ms attempt budget and once with the program's own. Prints the
figures; always ends with status 0."""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from xsession import session  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--trials", type=int, default=20)
    ap.add_argument("--budget", type=int, default=400)
    a = ap.parse_args()
    probe = os.path.join(a.build, "bench", "bench_clipboard_probe")
    with open("/proc/loadavg") as f:
        print("load average:", f.read().split()[0])
    with session(a11y=False) as env:
        subprocess.run([probe, str(a.trials), str(a.budget)], env=env, timeout=600)
    return 0


if __name__ == "__main__":
    sys.exit(main())
