"""Load time and memory of the client (bar, page and overlay) beside a bare GTK + WebKitGTK
program holding the same three views on the same stand-in pages, with WebKit's GL policy and with
the client's one. Runs inside scripts/sandbox.sh (see run.sh); prints the figures and their
ratios to each floor, with no thresholds.

Load time: from the start of the process to the dashboard's load report at the stand-in server;
beside it, when the dashboard was asked for (its request at the server). Memory: the PSS of the
process and all its descendants (web and network processes), once the dashboard and the overlay
page have loaded and a moment has passed. Rounds run every program once, in alternating order;
the ratios are those of the pairs of one round (median and spread), and the machine's load
average is printed at the start and the end.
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
    return sorted(procs.pss_mib(pid) for pid in e2e.web_processes(root))


def measure(args, _is_client=False):
    """(seconds to the dashboard's load, PSS MiB of the tree, PSS MiB of each web process,
    seconds to the dashboard's request)."""
    since = e2e.mark()
    started = time.time()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        dashboard, _ = programs.wait_for_start(proc, args, since)
        seconds = dashboard[0]["time"] - started
        asked = e2e.find(e2e.REQUESTS, since=since, path=lambda p: p.startswith("/dashboard"))
        asked_s = asked[0]["time"] - started if asked else float("nan")
        time.sleep(SETTLE)
        return seconds, procs.pss_mib(proc.pid), web_processes(proc.pid), asked_s
    finally:
        e2e.stop_popen(proc, proc.terminate, 10)


def main():
    parser = argparse.ArgumentParser()
    programs.add_arguments(parser)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    cases = programs.measured(opts)
    print(programs.load_average(), "(start)")
    runs = programs.interleaved(cases, opts.runs, measure)

    print(f"{'program':34} {'load s':>7} {'asked s':>8} {'PSS MiB':>8}  web processes (PSS MiB)")
    for label, _, _ in cases:
        r = runs[label]
        web = r[-1][2]
        print(f"{label:34} {statistics.median(x[0] for x in r):7.2f} "
              f"{statistics.median(x[3] for x in r):8.2f} {statistics.median(x[1] for x in r):8.1f}"
              f"  {len(web)}: {', '.join(f'{m:.0f}' for m in web)}")
    print("ratios of the pairs of one round, median (min-max):")
    for label, floor in programs.pairs(cases):
        mine, base = runs[label], runs[floor]

        def ratio(i):
            return programs.spread(programs.pair_ratios([x[i] for x in mine], [x[i] for x in base]))

        later = statistics.median(m[3] - b[3] for m, b in zip(mine, base))
        print(f"  {label} / {floor}: load {ratio(0)}, PSS {ratio(1)}, asked later by {later:.2f} s")
    print(programs.load_average(), f"(end; {opts.runs} rounds)")

if __name__ == "__main__":
    main()
