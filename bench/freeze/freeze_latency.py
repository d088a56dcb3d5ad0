#!/usr/bin/env python3
"""The freeze as a user sees it, at 1920x1080, 3840x2160 and 7680x4320, each
size in its own Xvfb + openbox + xcompmgr with a real Tarvo:

    bash bench/freeze/setup.sh      # once: installs the peers
    python3 bench/freeze/freeze_latency.py [BUILD_DIR] [TRIALS]

FREEZE_SIZES=1080,2160 picks the sizes (default all three); peers run at
1080p and 4K (FREEZE_PEER_SIZES to change that). FREEZE_LOG=PATH adds
every line Tarvo printed to PATH.

Figures, each beside its goal and the floor or peer measured in the same run:
  dimmed frozen frame  trigger press -> the screen shows a colour the window had
                       at the press, dimmed, and keeps it (no live screen can
                       show it: the window's colours are all above 128 a channel)
  drag tracking        a pointer move -> the selection's edge painted there
  re-snip              snips in a row, each abandoned with Esc, the next 0.7 s
                       after: press -> dimmed frame, and Tarvo's main-thread CPU
                       per snip beside the same thread at rest for as long
  memory               Tarvo's PSS and USS before the first snip, at the most
                       during the snips, and 5 s after the last
  peers                flameshot cold and as a daemon, ksnip and Spectacle ->
                       their darkened frozen screen (Spectacle's is not
                       darkened: a frozen screen held 1 s while the window
                       changes), in the same session; every trial counts, a
                       missed one is reported. The daemon row is timed only
                       while the daemon started for it is alive and owns
                       flameshot's bus name in this session (the peers get a
                       temporary folder of their own: flameshot's one-instance
                       lock lives there, and one of another session would make
                       ours exit at once, its trials silently cold starts)
Two floors: the XShm capture of the whole screen, which shows nothing, and a
minimal native freeze (bench_min_freeze: the trigger grabbed, the screen
captured, halved and shown in a full-screen window), timed as Tarvo is. The
load average is printed with every size. The figures are printed, never asserted: the script exits 0
whatever they are."""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from procs import Lines  # noqa: E402
from xsession import session  # noqa: E402

SIZES = {1080: (1920, 1080), 2160: (3840, 2160), 4320: (7680, 4320)}
# Per height: dimmed frame median, re-snip median, main-thread CPU per snip (ms).
GOALS = {
    1080: {"dimmed": 50, "resnip": None, "cpu": 50},
    2160: {"dimmed": 60, "resnip": 60, "cpu": 150},
    4320: {"dimmed": None, "resnip": 200, "cpu": None},
}
MEMORY_GOAL = 0.10  # PSS 5 s after a snip, above its level before
PEERS = [  # (name, command, daemon started first)
    ("flameshot (cold)", "exec flameshot gui", None),
    ("flameshot (daemon)", "exec flameshot gui", "flameshot"),
    ("ksnip", "exec ksnip -r", None),
    ("Spectacle", "exec spectacle -r -n", None),
]


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def values(text, key):
    out, missed = [], 0
    for v in re.findall(rf"{key}=(\S+)", text):
        if v == "none":
            missed += 1
        else:
            out.append(float(v))
    return out, missed


def pct(vs, p):
    s = sorted(vs)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def fmt(vs, missed):
    trials = len(vs) + missed
    if not vs:
        return f"none seen (0 of {trials} trials)"
    miss = f", {missed} of {trials} trials missed" if missed else f", {trials} trials"
    return f"median {statistics.median(vs):.1f} ms (min {min(vs):.1f}, max {max(vs):.1f}{miss})"


def goal(v, limit, unit="ms"):
    if limit is None:
        return ""
    return f" | goal <= {limit} {unit}: {'met' if v <= limit else 'MISSED'}"


def memory(pid):
    """PSS and USS of the process, in MB."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        t = f.read()
    kb = {k: int(v) for k, v in re.findall(r"^(\w+):\s+(\d+) kB", t, re.M)}
    uss = kb.get("Private_Clean", 0) + kb.get("Private_Dirty", 0)
    return kb.get("Pss", 0) / 1024, uss / 1024


class PeakMemory:
    """Samples the process's memory every 200 ms until stopped."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, (0.0, 0.0), threading.Event()
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        while not self.stop.wait(0.2):
            try:
                pss, uss = memory(self.pid)
            except OSError:
                return
            self.peak = (max(self.peak[0], pss), max(self.peak[1], uss))

    def end(self):
        self.stop.set()
        self.t.join()
        return self.peak


def quiet_peers(env):
    """The peers' settings: no help screens, tray icons or notifications."""
    cfg = env["XDG_CONFIG_HOME"]
    os.makedirs(os.path.join(cfg, "flameshot"), exist_ok=True)
    with open(os.path.join(cfg, "flameshot", "flameshot.ini"), "w") as f:
        f.write("[General]\nshowHelp=false\nshowStartupLaunchMessage=false\n"
                "showDesktopNotification=false\nstartupLaunch=false\ndisabledTrayIcon=true\n")
    with open(os.path.join(cfg, "spectaclerc"), "w") as f:
        f.write("[General]\nshowCaptureInstructions=false\nonLaunchAction=DoNotTakeScreenshot\n")


DAEMON_BUS_NAMES = {"flameshot": "org.flameshot.Flameshot"}


def bus_owner_pid(env, name):
    """The pid of the process owning `name` on the session's bus, or None."""
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                        f"string:{name}"], env=env, capture_output=True, text=True, timeout=10)
    m = re.search(r"uint32 (\d+)", r.stdout)
    return int(m.group(1)) if r.returncode == 0 and m else None


def daemon_fault(env, daemon, d):
    """Why the daemon started for a row cannot be timed, or None when it is
    alive and is the one answering on the bus."""
    if d.poll() is not None:
        return (f"the {daemon} daemon exited at once (status {d.returncode}): another "
                f"{daemon} of this user holds its one-instance lock")
    owner = bus_owner_pid(env, DAEMON_BUS_NAMES[daemon])
    if owner != d.pid:
        return (f"the bus name {DAEMON_BUS_NAMES[daemon]} is owned by "
                f"{'nobody' if owner is None else f'pid {owner}'}, not by the daemon started "
                f"(pid {d.pid})")
    return None


def drop_shared_memory(pid):
    """The System V segments a killed Qt peer left behind (Qt frees them only
    on a clean exit)."""
    r = subprocess.run(["ipcs", "-m", "-p"], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        f = line.split()
        if len(f) >= 3 and f[0].isdigit() and f[2] == str(pid):
            subprocess.run(["ipcrm", "-m", f[0]], capture_output=True)


def run_peers(env, probe, trials):
    # Qt's one-instance locks and shared memory live in the temporary folder:
    # one of the session's own keeps the peers apart from any other session's.
    tmp = os.path.join(env["XDG_RUNTIME_DIR"], "peer-tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(env, TMPDIR=tmp)
    quiet_peers(env)
    out = {}
    for name, cmd, daemon in PEERS:
        exe = cmd.split()[1]
        if not shutil.which(exe):
            out[name] = None
            continue
        d = None
        if daemon:
            d = subprocess.Popen([daemon], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(3)  # a daemon is started once, long before the user snips
            fault = daemon_fault(env, daemon, d)
            if fault:
                out[name] = f"NOT MEASURED {fault}\n"
                if d.poll() is None:
                    os.killpg(d.pid, 15)
                    d.wait(10)
                continue
        try:
            out[name] = subprocess.run([probe, "peer", str(trials), cmd], env=env,
                                       capture_output=True, text=True, timeout=600).stdout
        except subprocess.TimeoutExpired as e:
            out[name] = (e.stdout or b"").decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
        finally:
            if d is not None and d.poll() is None:
                # Died during the trials: they were cold starts, not the daemon's.
                fault = daemon_fault(env, daemon, d)
                if fault:
                    out[name] = f"NOT MEASURED after the trials, {fault}\n"
                os.killpg(d.pid, 15)
                d.wait(10)
            elif d is not None:
                out[name] = f"NOT MEASURED the daemon ended during the trials (status {d.returncode})\n"
            if d is not None:
                drop_shared_memory(d.pid)
    return out


def native_floor(build, probe, env, trials):
    """The least a freeze can do, timed by the probe as Tarvo is; run before
    Tarvo starts, since both grab the trigger."""
    prog = subprocess.Popen([os.path.join(build, "bench", "bench_min_freeze")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if "READY" not in prog.stdout.readline():
            return f"NOT MEASURED bench_min_freeze did not start: {prog.stderr.read().strip()}\n"
        return subprocess.run([probe, "native", str(trials)], env=env, check=True,
                              capture_output=True, text=True, timeout=300).stdout
    finally:
        prog.terminate()
        prog.wait(10)


def measure(build, width, height, trials, peers):
    probe = os.path.join(build, "bench", "bench_freeze_probe")
    r = {"load_start": loadavg()}
    with session(width, height, compositor=True) as env:
        data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"seen_welcome": True}, f)
        floor = subprocess.run([probe, "floor", "15"], env=env, check=True, capture_output=True,
                               text=True).stdout
        r["floor"] = float(re.search(r"capture=([\d.]+)", floor).group(1))
        r["grab"] = float(re.search(r"grab=([\d.]+)", floor).group(1))
        r["fresh"] = float(re.search(r"fresh=([\d.]+)", floor).group(1))
        r["native"] = native_floor(build, probe, env, trials)

        tarvo = subprocess.Popen([os.path.join(build, "tarvo")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        lines = Lines(tarvo)
        try:
            lines.wait_for(r"Tarvo web: overlay init complete", 120)
            time.sleep(3)  # start-up's own work is over
            r["mem_before"] = memory(tarvo.pid)
            peak = PeakMemory(tarvo.pid)
            r["tarvo"] = subprocess.run([probe, "tarvo", str(trials)], env=env, check=True,
                                        capture_output=True, text=True).stdout
            r["resnip"] = subprocess.run([probe, "resnip", str(trials), str(tarvo.pid)], env=env,
                                         check=True, capture_output=True, text=True).stdout
            r["mem_peak"] = peak.end()
            time.sleep(5)
            r["mem_after"] = memory(tarvo.pid)
            # A real cut: cropped, delivered (into the flicker window, which
            # takes nothing, so it goes to the Coop), its courier landed.
            peak = PeakMemory(tarvo.pid)
            r["cut"] = subprocess.run([probe, "cut", "1"], env=env, check=True,
                                      capture_output=True, text=True).stdout
            lines.wait("Tarvo cropped ", 60)
            lines.wait("Tarvo park_overlay(", 60)
            r["cut_peak"] = peak.end()
            time.sleep(5)
            r["mem_cut"] = memory(tarvo.pid)
            if os.environ.get("FREEZE_DEBUG"):
                lines._pull()
                sys.stderr.write(r["tarvo"] + r["resnip"] +
                                 "\n".join(l for l in lines.seen if "timing" in l) + "\n")
        finally:
            if os.environ.get("FREEZE_LOG"):
                lines._pull()
                with open(os.environ["FREEZE_LOG"], "a") as f:
                    f.write(f"== {width}x{height}\n" + "\n".join(lines.seen) + "\n")
            tarvo.terminate()
            try:
                tarvo.wait(5)
            except subprocess.TimeoutExpired:
                tarvo.kill()
        if peers:
            r["peers"] = run_peers(env, probe, max(3, trials // 2))
    r["load_end"] = loadavg()
    return r


def report(width, height, r):
    g = GOALS[height]
    print(f"freeze {width}x{height} (load average {r['load_start']} at the start, "
          f"{r['load_end']} at the end; floor: XShm capture {r['floor']:.1f} ms into "
          f"touched memory, of which the grab {r['grab']:.1f} ms; into fresh memory "
          f"{r['fresh']:.1f} ms)")
    dim, dm = values(r["tarvo"], "dimmed")
    nat, nm = values(r["native"], "dimmed")
    line = f"  dimmed frozen frame: {fmt(dim, dm)}"
    if dim:
        line += goal(statistics.median(dim), g["dimmed"])
        line += f" | {statistics.median(dim) / r['floor']:.1f}x floor" if r["floor"] > 0 else ""
        if nat:
            line += f" | {statistics.median(dim) / statistics.median(nat):.1f}x the native freeze"
    print(line)
    if r["native"].startswith("NOT MEASURED"):
        print(f"  floor, a native freeze: not measured: {r['native'][13:].strip()}")
    else:
        print(f"  floor, a native freeze (capture, halve, show full-screen): {fmt(nat, nm)}")
    track, tm = values(r["tarvo"].replace("TRACK ", "track="), "track")
    if track:
        print(f"  drag tracking:       median {statistics.median(track):.1f} ms, p95 "
              f"{pct(track, 95):.1f} ms ({len(track)} moves{f', {tm} missed' if tm else ''})"
              + (" | goal <= 16 ms median, <= 33 ms p95" if height == 1080 else ""))
    else:
        print(f"  drag tracking:       none seen ({tm} missed)")
    rs, rm = values(r["resnip"], "dimmed")
    cpu, _ = values("".join(l for l in r["resnip"].splitlines(True) if l.startswith("RESNIP")),
                    "cpu")
    idle = re.search(r"IDLE cpu=([\d.]+) over=(\d+)", r["resnip"])
    line = f"  re-snip 0.7 s after Esc: {fmt(rs, rm)}"
    if rs:
        line += goal(statistics.median(rs), g["resnip"])
        line += f" | {statistics.median(rs) / r['floor']:.1f}x floor" if r["floor"] > 0 else ""
    print(line)
    if cpu:
        line = (f"  main-thread CPU per snip: median {statistics.median(cpu):.0f} ms "
                f"(each: {', '.join(f'{c:.0f}' for c in cpu)})")
        line += goal(statistics.median(cpu), g["cpu"])
        if idle:
            line += f" | at rest: {float(idle.group(1)):.0f} ms over {idle.group(2)} ms"
        print(line)
    (pb, ub) = r["mem_before"]
    for what, peak, after in (("snips abandoned with Esc", r["mem_peak"], r["mem_after"]),
                              ("a real cut", r["cut_peak"], r["mem_cut"])):
        (pp, up), (pa, ua) = peak, after
        rise = (pa - pb) / pb if pb > 0 else 0
        print(f"  memory after {what} (PSS/USS MB): before the first snip {pb:.0f}/{ub:.0f}, "
              f"at most {pp:.0f}/{up:.0f}, 5 s after {pa:.0f}/{ua:.0f} | PSS {rise * 100:+.1f}% "
              f"(goal at most {MEMORY_GOAL * 100:.0f}% above: "
              f"{'met' if rise <= MEMORY_GOAL else 'MISSED'})")
    for name, out in (r.get("peers") or {}).items():
        if out is None:
            print(f"  peer {name}: not installed (bash bench/freeze/setup.sh)")
            continue
        if out.startswith("NOT MEASURED"):
            print(f"  peer {name}: not measured: {out[13:].strip()}")
            continue
        pv, pm = values(out, "dimmed")
        line = f"  peer {name}: {fmt(pv, pm)}"
        undimmed = len(re.findall(r"dimmed=[\d.]+ undimmed", out))
        if undimmed:
            line += f" (frozen but not darkened in {undimmed} of them)"
        if pv and dim:
            line += f" | Tarvo {statistics.median(pv) / statistics.median(dim):.1f}x faster"
        print(line)
    sys.stdout.flush()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    sizes = [int(s) for s in os.environ.get("FREEZE_SIZES", "1080,2160,4320").split(",")]
    peer_sizes = [int(s) for s in os.environ.get("FREEZE_PEER_SIZES", "1080,2160").split(",") if s]
    for height in sizes:
        width, height = SIZES[height]
        try:
            r = measure(build, width, height, trials, height in peer_sizes)
        except Exception as e:  # a benchmark that cannot run says so and goes on
            print(f"freeze {width}x{height}: not measured: {e}")
            continue
        report(width, height, r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
