"""What the client costs while nothing happens, beside a bare GTK + WebKitGTK program holding the
same three views (bar, page, hidden overlay) on the same stand-in pages, with WebKit's GL policy
and with the client's one. Runs inside scripts/sandbox.sh (see run.sh); prints figures and
ratios, with no thresholds.

For each program, with the game stand-in in front and without (then the program's own window is
in front): the CPU time of the whole process tree (web and network processes included) over a
quiet stretch, as a percentage of one core, and the tree's PSS at its end; and the wakes per
second of every thread of the UI process, by thread name. Unnamed threads carry the process's
name: the client's own (the tracker, the worker pool) and JavaScriptCore's helpers, which the
UI process starts for a while after a script's result comes back; they are summed apart from
the UI thread (bench/README.md tells how to tell them apart). Beside them, what one wake costs on this machine: a thread preloaded into every
program that only sleeps 250 ms at a time (its own time is left out of the tree's and its
thread out of the lists). Rounds run every program once per scene, in alternating order; the
ratios are those of the pairs of one round (median and spread); the machine's load average is
printed at the start and the end.

The tree's CPU time comes from /proc/PID/stat (to the clock tick, threads that ended during the
stretch included); the threads' run time and wakes from /proc/PID/task/TID/schedstat and status
(voluntary and involuntary context switches).
"""

import argparse
import collections
import os
import pathlib
import statistics
import subprocess
import sys
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent))
sys.path.insert(0, str(here.parents[1] / "tests" / "e2e" / "harness"))
import e2e  # noqa: E402
import procs  # noqa: E402
import programs  # noqa: E402

SETTLE = 5.0  # seconds from the window in front to the start of the stretch
FLOOR = "idle floor"  # the preloaded thread's name


def main_window(pid):
    """The program's visible managed window of at least 1000 px."""
    def find():
        for w in e2e.search_windows(pid=pid, visible=True):
            info = e2e.run(["xwininfo", "-id", str(w)], check_rc=False).stdout
            if "Override Redirect State: no" in info and e2e.geometry(w).width >= 1000:
                return w
        return None
    return e2e.eventually(find, "the program's window", 30)


def switches(pid):
    """{tid: (name, context switches)} of the process's threads."""
    found = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            count = 0
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    count += int(line.split()[1])
            found[int(task.name)] = (name, count)
        except (OSError, ValueError):
            pass
    return found


def named(pid, name, found):
    return next((k for k, t in found.items() if k[0] == pid and t.name == name), None)


def idle(args, game_path, seconds, floor):
    since = e2e.mark()
    env = dict(os.environ, LD_PRELOAD=floor)
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    game = None
    try:
        e2e.wait_report(since=since, page="dashboard", event="load", timeout=60)
        e2e.wait_report(since=since, page="overlay", event="load", timeout=60)
        window = main_window(proc.pid)
        if game_path:
            game = e2e.Game(game_path, ["--size", "800x600", "--pos", "300,200"], e2e.mark(), 20)
            e2e.activate(game.window)
        else:
            e2e.activate(window)
        time.sleep(SETTLE)

        cpu_before, before, started = procs.cpu_seconds(proc.pid), procs.tasks(proc.pid), \
            time.monotonic()
        switched_before = switches(proc.pid)
        time.sleep(seconds)
        cpu_after, after, elapsed = procs.cpu_seconds(proc.pid), procs.tasks(proc.pid), \
            time.monotonic() - started
        switched_after = switches(proc.pid)
        if proc.poll() is not None:
            raise SystemExit(f"{args[0]} ended during the run ({proc.poll()})")

        def ran(key):
            return after[key].run_ns - (before[key].run_ns if key in before else 0)

        def woke(key):
            return after[key].slices - (before[key].slices if key in before else 0)

        sleeper = named(proc.pid, FLOOR, after)
        if not sleeper or sleeper not in before:
            raise SystemExit(f"{args[0]}: no floor thread (is {floor} preloaded?)")
        tree_s = sum(t - cpu_before.get(p, 0) for p, t in cpu_after.items()) - ran(sleeper) / 1e9

        ui_name = switched_after.get(proc.pid, ("", 0))[0]
        by_name = collections.Counter()
        own = 0.0
        for tid, (name, count) in switched_after.items():
            if name == FLOOR:
                continue
            rate = (count - switched_before.get(tid, (name, 0))[1]) / elapsed
            if tid == proc.pid:
                by_name["UI thread"] += rate
            elif name == ui_name:
                own += rate
                by_name["unnamed threads"] += rate
            else:
                by_name[name] += rate
        return {
            "cpu": tree_s / elapsed * 100,
            "ui_wakes": by_name["UI thread"],
            "own_wakes": own,
            "threads": by_name,
            "pss": procs.pss_mib(proc.pid),
            "floor_us": ran(sleeper) / max(1, woke(sleeper)) / 1e3,
        }
    finally:
        if game:
            game.stop()
        e2e.stop_popen(proc, proc.terminate, 10)


def median(runs, field):
    values = [r[field] for r in runs if field in r]
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    programs.add_arguments(parser)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=2)
    opts = parser.parse_args()
    cases = programs.measured(opts)
    game = opts.build / "tests" / "e2e" / "game" / "rustclient.exe"
    floor = str(opts.build / "bench" / "idle" / "idle_floor.so")
    scenes = [("game in front", game), ("no game", None)]
    print(programs.load_average(), "(start)")
    runs = {}
    for i in range(opts.rounds):
        for scene, path in scenes:
            for label, args, _ in (cases if i % 2 == 0 else list(reversed(cases))):
                runs.setdefault((label, scene), []).append(idle(args, path, opts.seconds, floor))

    for scene, _ in scenes:
        print(f"--- {scene}")
        print(f"{'program':34} {'CPU %':>6} {'UI wakes/s':>11} {'unnamed wakes/s':>16} "
              f"{'floor us':>9} {'PSS MiB':>8}")
        for label, _, _ in cases:
            r = runs[(label, scene)]
            print(f"{label:34} {median(r, 'cpu'):6.2f} {median(r, 'ui_wakes'):11.2f} "
                  f"{median(r, 'own_wakes'):16.2f} {median(r, 'floor_us'):9.1f} "
                  f"{median(r, 'pss'):8.1f}")
        print("CPU ratios of the pairs of one round, median (min-max):")
        for label, base in programs.pairs(cases):
            ratios = programs.pair_ratios([x["cpu"] for x in runs[(label, scene)]],
                                          [x["cpu"] for x in runs[(base, scene)]])
            print(f"  {label} / {base}: {programs.spread(ratios)}")
        print("wakes per second of the UI process's threads (medians), by name:")
        for label, _, _ in cases:
            names = collections.Counter()
            for r in runs[(label, scene)]:
                names.update(r["threads"].keys())
            rates = {n: statistics.median(r["threads"].get(n, 0) for r in runs[(label, scene)])
                     for n in names}
            listed = ", ".join(f"{n} {v:.1f}" for n, v in sorted(rates.items(), key=lambda x: -x[1])
                               if v >= 0.05)
            print(f"  {label}: {listed or 'none'}")
    print(programs.load_average(), f"(end; medians of {opts.rounds} rounds of {opts.seconds:g} s; "
          "CPU % of one core for the whole tree; floor us: CPU per wake of a thread that only "
          "sleeps)")

if __name__ == "__main__":
    main()
