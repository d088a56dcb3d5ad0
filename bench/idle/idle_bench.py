#!/usr/bin/env python3
"""Tarvo at rest and at start, beside the goals: the real program under Xvfb +
openbox + xcompmgr with the hub closed (minimized, as it starts).

    dbus-run-session -- python3 bench/idle/idle_bench.py [BUILD_DIR]
        [--settle S] [--window S] [--starts N]

Idle: once start-up has finished (the program and all its processes, the web
processes included, used less than 2 % of a core for two seconds in a row)
and S seconds (5) more of rest, their CPU time over a window of S seconds
(60), as a share of one core, and the PSS and USS summed over those
processes; the same for the floor below, over a window as long.

Start-up: launch -> hotkeys bound (the last key grab of the program's burst,
seen with the RECORD extension), launch -> the perch mapped on screen and
launch -> the bird painted (the screen's own pixels in the bird zone differ
from what was there before the launch), each the median of N starts (5).
Beside them, the floor from the same run: a minimal WebKitGTK program
(bench_min_webkit: one transparent window of the perch's size with a page of
one block where the bird sits), its launch -> painted and its PSS at rest.

It prints each figure beside its goal and always ends with status 0: the
figures are reported, never asserted."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from xsession import temp_home, x_session  # noqa: E402

GOAL_CPU_PERCENT = 0.2
GOAL_PSS_MB = 120.0
GOAL_PAINTED_MS = 1000.0
TICKS = os.sysconf("SC_CLK_TCK")


def descendants(root):
    """The pid and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(name))
        except (OSError, IndexError):
            continue
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except (OSError, IndexError):
        return 0


def memory_kb(pid):
    """PSS and USS (the pages no other process shares) in kB."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def command(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def prepared_home(home):
    data = os.path.join(home["XDG_DATA_HOME"], "com.tarvo.desktop")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"seen_welcome": True}, f)


def started_up(root, quiet_percent=2.0, limit=60.0):
    """Seconds until the process tree has used under quiet_percent of a core
    for two whole seconds in a row (start-up over), or None within limit."""
    t0 = time.monotonic()
    quiet_since = None
    last = sum(cpu_ticks(p) for p in descendants(root))
    while time.monotonic() - t0 < limit:
        time.sleep(0.5)
        now = sum(cpu_ticks(p) for p in descendants(root))
        busy = 100.0 * (now - last) / TICKS / 0.5 >= quiet_percent
        last = now
        if busy:
            quiet_since = None
        elif quiet_since is None:
            quiet_since = time.monotonic()
        elif time.monotonic() - quiet_since >= 2.0:
            return quiet_since - t0
    return None


def idle(build, settle, window, program=None):
    with x_session(compositor=True) as xenv, temp_home() as home:
        env = dict(xenv, **home)
        prepared_home(home)
        tarvo = subprocess.Popen(program or [os.path.join(build, "tarvo")], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            started = started_up(tarvo.pid)
            time.sleep(settle)
            pids = descendants(tarvo.pid)
            before = {p: cpu_ticks(p) for p in pids}
            t0 = time.monotonic()
            time.sleep(window)
            elapsed = time.monotonic() - t0
            # Processes that started in the window count from zero.
            pids = descendants(tarvo.pid)
            used = sum(cpu_ticks(p) - before.get(p, 0) for p in pids) / TICKS
            per = {p: (command(p),) + memory_kb(p) for p in pids}
            alive = tarvo.poll() is None
        finally:
            tarvo.terminate()
            try:
                tarvo.wait(10)
            except subprocess.TimeoutExpired:
                tarvo.kill()
                tarvo.wait()
    return alive, 100.0 * used / elapsed, per, started


def one_start(build, limit, program=None):
    with x_session(compositor=True) as xenv, temp_home() as home:
        env = dict(xenv, **home)
        prepared_home(home)
        probe = subprocess.Popen([os.path.join(build, "bench", "bench_idle_probe"), str(limit)]
                                 + (["--no-keys"] if program else []),
                                 env=env, stdout=subprocess.PIPE, text=True)
        line = probe.stdout.readline()
        if not line.startswith("READY"):
            raise RuntimeError("the probe did not start")
        t0 = time.monotonic()
        tarvo = subprocess.Popen(program or [os.path.join(build, "tarvo")], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        grabs, perch, painted = [], None, None
        try:
            for line in probe.stdout:
                word, _, at = line.strip().partition(" ")
                if word == "GRABKEY":
                    grabs.append(float(at) - t0)
                elif word == "PERCH":
                    perch = float(at) - t0
                elif word == "PAINTED":
                    painted = float(at) - t0
                elif word in ("DONE", "TIMEOUT"):
                    break
            probe.wait(10)
        finally:
            probe.stdout.close()
            tarvo.terminate()
            try:
                tarvo.wait(10)
            except subprocess.TimeoutExpired:
                tarvo.kill()
                tarvo.wait()
    return (grabs[-1] if grabs else None), perch, painted


def median_ms(values):
    got = [v for v in values if v is not None]
    if not got:
        return None, 0
    return statistics.median(got) * 1000.0, len(got)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--settle", type=float, default=5.0)
    ap.add_argument("--window", type=float, default=60.0)
    ap.add_argument("--starts", type=int, default=5)
    a = ap.parse_args()
    build = os.path.abspath(a.build)

    def report(title, run):
        alive, cpu, per, started = run
        pss_mb = sum(v[1] for v in per.values()) / 1024.0
        uss_mb = sum(v[2] for v in per.values()) / 1024.0
        settled = (f"start-up over {started:.1f} s after launch" if started is not None
                   else "start-up never went quiet")
        print(f"{title} ({settled}, then {a.settle:g} s rest, {a.window:g} s window)"
              + ("" if alive else "  [the program ended during the run]"))
        return cpu, pss_mb, uss_mb, per

    cpu, pss_mb, uss_mb, per = report("idle, hub closed", idle(build, a.settle, a.window))
    floor = [os.path.join(build, "bench", "bench_min_webkit")]
    f_cpu, f_pss, f_uss, f_per = report("  floor: a minimal WebKitGTK window",
                                        idle(build, a.settle, a.window, floor))
    print(f"  CPU            {cpu:8.3f} % of one core   goal <= {GOAL_CPU_PERCENT} %"
          f"   {'ok' if cpu <= GOAL_CPU_PERCENT else 'OVER'}   floor {f_cpu:.3f} %")
    print(f"  PSS, all procs {pss_mb:8.1f} MB              goal <= {GOAL_PSS_MB:g} MB"
          f"   {'ok' if pss_mb <= GOAL_PSS_MB else 'OVER'}   floor {f_pss:.1f} MB")
    print(f"  USS, all procs {uss_mb:8.1f} MB              (what no other process shares)"
          f"   floor {f_uss:.1f} MB")
    for who, table in (("tarvo", per), ("floor", f_per)):
        for name, pss, uss in sorted(table.values(), key=lambda v: -v[1]):
            print(f"    {who}: {name:<20} PSS {pss / 1024.0:7.1f} MB   USS {uss / 1024.0:7.1f} MB")

    limit = 20.0
    # Tarvo's starts and the floor's take turns, so both meet the same load.
    results, floor_results = [], []
    for _ in range(a.starts):
        results.append(one_start(build, limit))
        floor_results.append(one_start(build, limit, floor))
    hot, n_hot = median_ms([r[0] for r in results])
    perch, n_perch = median_ms([r[1] for r in results])
    painted, n_painted = median_ms([r[2] for r in results])
    print(f"start-up (median of {a.starts})")
    print("  launch -> hotkeys bound      "
          + (f"{hot:8.0f} ms ({n_hot} starts)" if hot is not None else "     n/a (no key grab seen)"))
    print("  launch -> perch on screen    "
          + (f"{perch:8.0f} ms ({n_perch} starts)" if perch is not None
             else f"     n/a (the perch was not on screen within {limit:g} s)"))
    print("  launch -> bird painted       "
          + (f"{painted:8.0f} ms ({n_painted} starts)   goal <= {GOAL_PAINTED_MS:g} ms   "
             f"{'ok' if painted <= GOAL_PAINTED_MS else 'OVER'}" if painted is not None
             else f"     n/a (no bird on the screen within {limit:g} s)"))
    floor_painted, n_floor = median_ms([r[2] for r in floor_results])
    print("  floor: minimal WebKitGTK  "
          + (f"{floor_painted:8.0f} ms ({n_floor} starts), launch -> painted"
             if floor_painted is not None else "     n/a (nothing painted)"))
    print("  every start (hotkeys, perch, painted; ms): "
          + "; ".join(", ".join("-" if v is None else f"{v * 1000:.0f}" for v in r)
                      for r in results))
    print("  every floor start (painted; ms): "
          + ", ".join("-" if r[2] is None else f"{r[2] * 1000:.0f}" for r in floor_results))
    print(f"  load average: {open('/proc/loadavg').read().strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
