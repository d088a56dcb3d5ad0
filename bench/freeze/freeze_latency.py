#!/usr/bin/env python3
"""The freeze as a user sees it, at 1920x1080 and 3840x2160, each size in its
own Xvfb + openbox + xcompmgr with a real Tarvo:

    bash bench/freeze/setup.sh      # once: installs the peer (flameshot)
    python3 bench/freeze/freeze_latency.py [BUILD_DIR] [TRIALS]

Figures, each beside its goal and the floor measured in the same run:
  frozen visible   trigger press -> the screen shows the colour it had at the
                   press (or that colour dimmed); a colour from an earlier snip
                   is a stale frame and never counts
  dimming visible  press -> that colour dimmed by the snip surface
  first snip       the first trial after the start beside the later ones:
                   what a start-up leaves unprepared shows there
  drag tracking    a pointer move -> the selection's edge painted there
  peer             `flameshot gui` -> its frozen screen, in the same session
The floor is the XShm capture of the whole screen. The figures are printed,
never asserted: the script exits 0 whatever they are."""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from xsession import session  # noqa: E402

GOALS = {  # (frozen visible median, dimming visible median) per height
    1080: (50, 50),
    2160: (60, None),
}


def wait_line(proc, pattern, timeout=60):
    rx = re.compile(pattern)
    found = threading.Event()
    log = []

    def read():
        for line in proc.stdout:
            log.append(line)
            if rx.search(line):
                found.set()
    threading.Thread(target=read, daemon=True).start()
    if not found.wait(timeout):
        raise RuntimeError(f"Tarvo never printed {pattern!r}")
    return log


def values(text, key):
    out, missed = [], 0
    for v in re.findall(rf"{key}=(\S+)", text):
        if v == "none":
            missed += 1
        else:
            out.append(float(v))
    return out, missed


def pct(vs, p):
    if not vs:
        return float("nan")
    s = sorted(vs)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def fmt(vs, missed):
    if not vs:
        return f"none seen ({missed} missed)"
    extra = f", {missed} missed" if missed else ""
    return f"median {statistics.median(vs):.1f} ms (min {min(vs):.1f}, max {max(vs):.1f}{extra})"


def measure(build, width, height, trials):
    probe = os.path.join(build, "bench", "bench_freeze_probe")
    with session(width, height, compositor=True) as env:
        data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True}, f)
        floor = subprocess.run([probe, "floor", "15"], env=env, check=True, capture_output=True,
                               text=True).stdout
        floor_ms = float(re.search(r"capture=([\d.]+)", floor).group(1))

        tarvo = subprocess.Popen([os.path.join(build, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        try:
            log = wait_line(tarvo, r"Tarvo web: overlay init complete")
            out = subprocess.run([probe, "tarvo", str(trials)], env=env, check=True,
                                 capture_output=True, text=True).stdout
            if os.environ.get("FREEZE_DEBUG"):
                sys.stderr.write(out + "".join(l for l in log if "timing" in l or "backdrop" in l))
        finally:
            tarvo.terminate()
            try:
                tarvo.wait(5)
            except subprocess.TimeoutExpired:
                tarvo.kill()

        peer = None
        if shutil.which("flameshot"):
            cfg = os.path.join(env["XDG_CONFIG_HOME"], "flameshot")
            os.makedirs(cfg, exist_ok=True)
            with open(os.path.join(cfg, "flameshot.ini"), "w") as f:
                f.write("[General]\nshowHelp=false\nshowStartupLaunchMessage=false\n"
                        "showDesktopNotification=false\nstartupLaunch=false\n")
            peer = subprocess.run([probe, "peer", str(max(3, trials // 2)), "exec flameshot gui"],
                                  env=env, capture_output=True, text=True, timeout=300).stdout
    return floor_ms, out, peer


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    for width, height in ((1920, 1080), (3840, 2160)):
        try:
            floor, out, peer = measure(build, width, height, trials)
        except Exception as e:  # a benchmark that cannot run says so and goes on
            print(f"freeze {width}x{height}: not measured: {e}")
            continue
        frozen, fm = values(out, "frozen")
        dimmed, dm = values(out, "dimmed")
        track, tm = values(out.replace("TRACK ", "track="), "track")
        goal_frozen, goal_dim = GOALS[height]
        print(f"freeze {width}x{height} (floor: XShm capture {floor:.1f} ms)")
        print(f"  frozen visible:  {fmt(frozen, fm)} | goal <= {goal_frozen} ms"
              + (f" | {statistics.median(frozen) / floor:.0f}x floor" if frozen and floor > 0 else ""))
        print(f"  dimming visible: {fmt(dimmed, dm)}"
              + (f" | goal <= {goal_dim} ms" if goal_dim else ""))
        trials_seen = [l for l in out.splitlines() if l.startswith("TRIAL")]
        first, _ = values(trials_seen[0] if trials_seen else "", "frozen")
        later, _ = values("\n".join(trials_seen[1:]), "frozen")
        if first and later:
            print(f"  first snip:      frozen visible {first[0]:.1f} ms | later snips median "
                  f"{statistics.median(later):.1f} ms | goal: no slower than the later ones")
        if track:
            print(f"  drag tracking:   median {statistics.median(track):.1f} ms, p95 {pct(track, 95):.1f} ms"
                  f" ({len(track)} moves{f', {tm} missed' if tm else ''})"
                  + (" | goal <= 16 ms median, <= 33 ms p95" if height == 1080 else ""))
        else:
            print(f"  drag tracking:   none seen ({tm} missed)")
        if peer is None:
            print("  peer: flameshot is not installed (bash bench/freeze/setup.sh)")
        else:
            pv, pm = values(peer, "frozen")
            line = f"  peer `flameshot gui` frozen visible: {fmt(pv, pm)}"
            if pv and frozen:
                line += (f" | Tarvo {statistics.median(pv) / statistics.median(frozen):.1f}x faster"
                         f" (goal >= 5x)")
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
