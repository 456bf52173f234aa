"""What the client costs while nothing happens, beside a bare GTK + WebKitGTK program holding the
same three views (bar, page, hidden overlay) on the same stand-in pages. Runs inside
scripts/sandbox.sh (see run.sh); prints figures and ratios, with no thresholds.

For each program, with the game stand-in in front and without (then the program's own window is
in front): the CPU time of the whole process tree (web and network processes included) over a
quiet stretch, as a percentage of one core. Inside the client: the tracker thread's CPU time
divided by the passes it made (one per 250 ms), beside the same figure for a thread preloaded into
the program that only sleeps 250 ms at a time (the floor: what one wake of a thread of that
process costs on this machine; on a virtual machine it grows with the memory mapped), and the UI
thread's
wake-ups per pass. Runs are
interleaved, so a change in the machine's load touches every program alike; figures are medians.
The tree's PSS at the end of each stretch is printed beside them.

The floor thread's own time is left out of the tree's. The tree's CPU time comes from /proc/PID/stat (to the clock tick, threads that ended during the
stretch included); the threads' from /proc/PID/task/TID/schedstat (nanoseconds). The tracker is
the client's thread found sleeping most often while the stretch runs (it sleeps 250 ms between
passes that take a fraction of a millisecond).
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

PERIOD = 0.25  # the tracker's
SETTLE = 5.0  # seconds from the window in front to the start of the stretch
NANOSLEEP = "230"  # the system call a sleeping tracker is in (x86-64)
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


def sleepers(pid):
    """The client's threads now in a timed sleep, the floor's left out."""
    found = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            if ((task / "syscall").read_text().split()[0] == NANOSLEEP and
                    (task / "comm").read_text().strip() != FLOOR):
                found.append((pid, int(task.name)))
        except OSError:
            pass
    return found


def quiet_stretch(pid, seconds):
    """Waits out the stretch, looking at the sleeping threads every half second; the thread
    seen sleeping most often."""
    seen = collections.Counter()
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(0.5, left))
        seen.update(sleepers(pid))
    return seen.most_common(1)[0][0] if seen else None


def named(pid, name, found):
    return next((k for k, t in found.items() if k[0] == pid and t.name == name), None)


def idle(args, game_path, seconds, is_client, floor):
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
        tracker = quiet_stretch(proc.pid, seconds)
        cpu_after, after, elapsed = procs.cpu_seconds(proc.pid), procs.tasks(proc.pid), \
            time.monotonic() - started
        if proc.poll() is not None:
            raise SystemExit(f"{args[0]} ended during the run ({proc.poll()})")

        def ran(key):
            return after[key].run_ns - (before[key].run_ns if key in before else 0)

        def woke(key):
            return after[key].slices - (before[key].slices if key in before else 0)

        passes = elapsed / PERIOD
        sleeper = named(proc.pid, FLOOR, after)
        if not sleeper or sleeper not in before:
            raise SystemExit(f"{args[0]}: no floor thread (is {floor} preloaded?)")
        tree_s = sum(t - cpu_before.get(p, 0) for p, t in cpu_after.items()) - ran(sleeper) / 1e9
        result = {
            "cpu": tree_s / elapsed * 100,
            "ui_wakes": woke((proc.pid, proc.pid)) / passes,
            "pss": procs.pss_mib(proc.pid),
            "floor_us": ran(sleeper) / max(1, woke(sleeper)) / 1e3,
        }
        if is_client and tracker in before and tracker in after:
            result["pass_us"] = ran(tracker) / passes / 1e3
            result["untracked"] = (tree_s - ran(tracker) / 1e9) / elapsed * 100
            result["tracker_wakes"] = woke(tracker) / passes
        return result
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
    parser.add_argument("--game", required=True, help="the game stand-in (rustclient.exe)")
    parser.add_argument("--floor", required=True, help="bench/idle's idle_floor.so")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=2)
    opts = parser.parse_args()
    cases = programs.measured(opts)
    scenes = [("game in front", opts.game), ("no game", None)]
    runs = {(label, scene): [] for label, _, _ in cases for scene, _ in scenes}
    for _ in range(opts.rounds):
        for scene, game in scenes:
            for label, args, is_client in cases:
                runs[(label, scene)].append(
                    idle(args, game, opts.seconds, is_client, opts.floor))

    base = cases[0][0]
    for scene, _ in scenes:
        base_cpu = median(runs[(base, scene)], "cpu")
        print(f"--- {scene}")
        print(f"{'program':34} {'CPU %':>6} {'ratio':>6} {'w/o tracker':>12} {'UI wakes':>9} "
              f"{'pass us':>8} {'floor us':>9} {'tracker wakes':>14} {'PSS MiB':>8}")
        for label, _, is_client in cases:
            r = runs[(label, scene)]
            cpu = median(r, "cpu")
            untracked = (f"{median(r, 'untracked') / base_cpu:12.2f}" if is_client else
                         f"{'':12}")
            tracker = (f"{median(r, 'pass_us'):8.1f} {median(r, 'floor_us'):9.1f} "
                       f"{median(r, 'tracker_wakes'):14.2f}" if is_client else
                       f"{'':8} {median(r, 'floor_us'):9.1f} {'':14}")
            print(f"{label:34} {cpu:6.2f} {cpu / base_cpu:6.2f} {untracked} "
                  f"{median(r, 'ui_wakes'):9.2f} {tracker} {median(r, 'pss'):8.1f}")
    print(f"(medians of {opts.rounds} interleaved runs of {opts.seconds:g} s; CPU % of one core "
          "for the whole tree and its ratio to the bare program's, also without the tracker "
          "thread; UI wakes and the tracker's CPU per 250 ms pass; the floor: CPU per wake of a "
          "thread of the same process that only sleeps)")


if __name__ == "__main__":
    main()
