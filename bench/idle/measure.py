"""What the client costs while nothing happens, beside a bare GTK + WebKitGTK program holding the
same three views (bar, page, hidden overlay) on the same stand-in pages. Runs inside
scripts/sandbox.sh (see run.sh); prints figures and ratios, with no thresholds.

For each program, with the game stand-in in front and without (then the program's own window is
in front): the CPU time of the whole process tree (web and network processes included) over a
quiet stretch, as a percentage of one core. Inside the client: the tracker thread's CPU time
divided by the passes it made (one per 250 ms), and the UI thread's wake-ups per pass. Runs are
interleaved, so a change in the machine's load touches every program alike; figures are medians.
The tree's PSS at the end of each stretch is printed beside them.

CPU times come from /proc/PID/task/TID/schedstat (nanoseconds, per thread); a thread that ends
during the stretch takes its time with it, and the count of such threads is printed.
"""

import argparse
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

PERIOD = 0.25  # the tracker's
SETTLE = 5.0  # seconds from the window in front to the start of the stretch
NANOSLEEP = "230"  # the system call a sleeping tracker is in (x86-64)


def main_window(pid):
    """The program's visible managed window of at least 1000 px."""
    def find():
        for w in e2e.search_windows(pid=pid, visible=True):
            info = e2e.run(["xwininfo", "-id", str(w)], check_rc=False).stdout
            if "Override Redirect State: no" in info and e2e.geometry(w).width >= 1000:
                return w
        return None
    return e2e.eventually(find, "the program's window", 30)


def tracker_of(pid, before, after, passes):
    """The client's thread that sleeps between passes and woke about once per pass."""
    sleeping = [k for k, t in after.items() if k[0] == pid and k[1] != pid and
                t.syscall == NANOSLEEP and k in before]
    if not sleeping:
        return None
    return min(sleeping, key=lambda k: abs(after[k].slices - before[k].slices - passes))


def idle(args, game_path, seconds, is_client):
    since = e2e.mark()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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

        before, started = procs.tasks(proc.pid), time.monotonic()
        time.sleep(seconds)
        after, elapsed = procs.tasks(proc.pid), time.monotonic() - started
        if proc.poll() is not None:
            raise SystemExit(f"{args[0]} ended during the run ({proc.poll()})")

        def ran(key):
            return after[key].run_ns - (before[key].run_ns if key in before else 0)

        def woke(key):
            return after[key].slices - (before[key].slices if key in before else 0)

        passes = elapsed / PERIOD
        result = {
            "cpu": sum(ran(k) for k in after) / elapsed / 1e7,
            "ui_wakes": woke((proc.pid, proc.pid)) / passes,
            "gone": sum(1 for k in before if k not in after),
            "pss": procs.pss_mib(proc.pid),
        }
        if is_client:
            tracker = tracker_of(proc.pid, before, after, passes)
            if tracker:
                result["pass_us"] = ran(tracker) / passes / 1e3
                result["tracker_wakes"] = woke(tracker) / passes
        return result
    finally:
        if game:
            game.stop()
        e2e.stop_popen(proc, proc.terminate, 10)


def programs(opts):
    """(label, command line, is the client) of every program measured, the bare one first."""
    site = e2e.site_url()
    bare = [opts.bare, "--bar", pathlib.Path(opts.bar).resolve().as_uri(),
            "--page", site + "/dashboard", "--hidden", site + "/overlay"]
    found = [("bare GTK + WebKitGTK, 3 views", bare, False)]
    for spec in opts.client:
        path, _, label = spec.partition("=")
        found.append((f"client {label}".strip(), [path], True))
    return found


def median(runs, field):
    values = [r[field] for r in runs if field in r]
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bare", required=True)
    parser.add_argument("--bar", required=True, help="the bar page's file (ui/bar.html)")
    parser.add_argument("--game", required=True, help="the game stand-in (rustclient.exe)")
    parser.add_argument("--client", action="append", required=True, metavar="PATH[=LABEL]")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=2)
    opts = parser.parse_args()
    cases = programs(opts)
    scenes = [("game in front", opts.game), ("no game", None)]
    runs = {(label, scene): [] for label, _, _ in cases for scene, _ in scenes}
    for _ in range(opts.rounds):
        for scene, game in scenes:
            for label, args, is_client in cases:
                runs[(label, scene)].append(idle(args, game, opts.seconds, is_client))

    base = cases[0][0]
    for scene, _ in scenes:
        base_cpu = median(runs[(base, scene)], "cpu")
        print(f"--- {scene}")
        print(f"{'program':34} {'CPU %':>6} {'ratio':>6} {'UI wakes':>9} {'pass us':>8} "
              f"{'tracker wakes':>14} {'threads gone':>13} {'PSS MiB':>8}")
        for label, _, is_client in cases:
            r = runs[(label, scene)]
            cpu = median(r, "cpu")
            tracker = (f"{median(r, 'pass_us'):8.1f} {median(r, 'tracker_wakes'):14.2f}"
                       if is_client else f"{'':8} {'':14}")
            print(f"{label:34} {cpu:6.2f} {cpu / base_cpu:6.2f} {median(r, 'ui_wakes'):9.2f} "
                  f"{tracker} {max(x['gone'] for x in r):13d} {median(r, 'pss'):8.1f}")
    print(f"(medians of {opts.rounds} interleaved runs of {opts.seconds:g} s; CPU % of one core "
          "for the whole tree; UI wakes and the tracker's CPU per 250 ms pass)")


if __name__ == "__main__":
    main()
