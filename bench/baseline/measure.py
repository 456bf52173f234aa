"""Load time and memory of the client (bar, page and overlay) beside a bare GTK + WebKitGTK
program holding the same three views on the same stand-in pages. Runs inside scripts/sandbox.sh
(see run.sh); prints the figures and their ratios to the bare program, with no thresholds.

Load time: from the start of the process to the dashboard's load report at the stand-in server.
Memory: the PSS of the process and all its descendants (web and network processes), once the
dashboard and the overlay page have loaded and a moment has passed. Runs are interleaved, so a
change in the machine's load touches every program alike; the figures are medians.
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
import programs  # noqa: E402

SETTLE = 3.0  # seconds after the last load before memory is read


def web_processes(root):
    return sorted(procs.pss_mib(pid) for pid in procs.tree(root)
                  if procs.command(pid).endswith("WebKitWebProcess"))


def measure(args):
    """(seconds to the dashboard's load, PSS MiB of the tree, PSS MiB of each web process)."""
    since = e2e.mark()
    started = time.time()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while True:
            dashboard = e2e.find(since=since, page="dashboard", event="load")
            overlay = e2e.find(since=since, page="overlay", event="load")
            if dashboard and overlay:
                break
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"{args[0]}: the dashboard and overlay did not load "
                                 f"(exit {proc.poll()})")
            time.sleep(0.01)
        seconds = dashboard[0]["time"] - started
        time.sleep(SETTLE)
        return seconds, procs.pss_mib(proc.pid), web_processes(proc.pid)
    finally:
        e2e.stop_popen(proc, proc.terminate, 10)


def main():
    parser = argparse.ArgumentParser()
    programs.add_arguments(parser)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    cases = programs.measured(opts)
    runs = {label: [] for label, _, _ in cases}
    for _ in range(opts.runs):
        for label, args, _ in cases:
            runs[label].append(measure(args))

    base_label = cases[0][0]
    base_time = statistics.median(r[0] for r in runs[base_label])
    base_pss = statistics.median(r[1] for r in runs[base_label])
    print(f"{'program':34} {'load s':>7} {'PSS MiB':>8} {'time x':>7} {'PSS x':>6}  "
          "web processes (PSS MiB)")
    for label, _, _ in cases:
        seconds = statistics.median(r[0] for r in runs[label])
        pss = statistics.median(r[1] for r in runs[label])
        web = runs[label][-1][2]
        print(f"{label:34} {seconds:7.2f} {pss:8.1f} {seconds / base_time:7.2f} "
              f"{pss / base_pss:6.2f}  {len(web)}: {', '.join(f'{m:.0f}' for m in web)}")
    print(f"(medians of {opts.runs} interleaved runs; ratios against the bare program)")


if __name__ == "__main__":
    main()
