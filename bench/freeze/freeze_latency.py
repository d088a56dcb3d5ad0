#!/usr/bin/env python3
"""The freeze latency as a user sees it, beside its floor, at 1920x1080 and
3840x2160: each size gets its own Xvfb + openbox + xcompmgr and a real Tarvo.

    python3 bench/freeze/freeze_latency.py [BUILD_DIR] [TRIALS]

The latency runs from the trigger press (XTest) until a flickering window's
pixel stops changing on screen, i.e. the frozen frame is visible in the
overlay. The floor is the XShm capture of the same screen plus the backdrop
encode of that frame, measured in the same run, while the window flickers. The goal is at most 10x."""
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from xsession import session  # noqa: E402


def wait_line(proc, pattern, timeout=60):
    deadline = time.time() + timeout
    rx = re.compile(pattern)
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if rx.search(line):
            return
    raise RuntimeError(f"Tarvo never printed {pattern!r}")


def measure(build, width, height, trials):
    with session(width, height, compositor=True) as env:
        data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True}, f)
        tarvo = subprocess.Popen([os.path.join(build, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        try:
            wait_line(tarvo, r"Tarvo web: overlay init complete")
            # Keep draining its output so it never blocks on a full pipe.
            import threading
            log = []
            threading.Thread(target=lambda: [log.append(l) for l in tarvo.stdout], daemon=True).start()
            probe = os.path.join(build, "bench", "bench_freeze_probe")
            lat = subprocess.run([probe, "latency", str(trials)], env=env, check=True,
                                 capture_output=True, text=True).stdout
            f = dict(re.findall(r"(\w+)=([\d.]+)", lat))
            values = [float(v) for v in re.findall(r"LATENCY ([\d.]+)", lat)]
            missed = lat.count("LATENCY none")
            if os.environ.get("FREEZE_DEBUG"):
                sys.stderr.write(lat + "".join(l for l in log if "timing" in l or "backdrop" in l))
        finally:
            tarvo.terminate()
            try:
                tarvo.wait(5)
            except subprocess.TimeoutExpired:
                tarvo.kill()
    return {k: float(v) for k, v in f.items()}, values, missed


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    worst = 0.0
    for width, height in ((1920, 1080), (3840, 2160)):
        floor, values, missed = measure(build, width, height, trials)
        if not values:
            print(f"freeze latency {width}x{height}: no freeze seen in {trials} trials")
            worst = float("inf")
            continue
        med = statistics.median(values)
        ratio = med / floor["total"] if floor["total"] > 0 else float("inf")
        worst = max(worst, ratio)
        print(f"freeze latency {width}x{height}: median {med:.1f} ms "
              f"(min {min(values):.1f}, max {max(values):.1f}, {len(values)} trials"
              f"{f', {missed} missed' if missed else ''}) | floor {floor['total']:.1f} ms "
              f"(capture {floor['capture']:.1f} + encode {floor['encode']:.1f}) | "
              f"ratio {ratio:.1f}x (goal <= 10x)")
    return 0 if worst <= 10 else 1


if __name__ == "__main__":
    sys.exit(main())
