"""Where start-up time goes: every request the stand-in servers saw and every report their
pages sent, in seconds from the start of the process, for the client and the floors (one line
each), until the dashboard and the overlay have loaded. Runs inside scripts/sandbox.sh (see
timeline.sh); the rounds alternate their order like the baseline's.
"""

import argparse
import pathlib
import subprocess
import sys
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent))
sys.path.insert(0, str(here.parents[1] / "tests" / "e2e" / "harness"))
import e2e  # noqa: E402
import programs  # noqa: E402


def timeline(args, _is_client=False):
    """[(seconds, what)] from the start of the process."""
    since = e2e.mark()
    started = time.time()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        programs.wait_for_start(proc, args, since)
        seen = [(r["time"] - started, f"{r.get('method', '')} {r['path'].split('?')[0]}")
                for r in e2e.records(e2e.REQUESTS, since=since)]
        seen += [(r["time"] - started, f"{r.get('page', '?')}:{r.get('event', '?')}")
                 for r in e2e.records(e2e.REPORTS, since=since)]
        return sorted(seen)
    finally:
        e2e.stop_popen(proc, proc.terminate, 10)


def main():
    parser = argparse.ArgumentParser()
    programs.add_arguments(parser)
    parser.add_argument("--runs", type=int, default=2)
    opts = parser.parse_args()
    cases = programs.measured(opts)
    print(programs.load_average(), "(start)")
    runs = programs.interleaved(cases, opts.runs, timeline)
    for label, _, _ in cases:
        for i, seen in enumerate(runs[label]):
            print(f"{label}, round {i + 1}: " + "; ".join(f"{t:.2f} {what}" for t, what in seen))
    print(programs.load_average(), f"(end; {opts.runs} rounds)")


if __name__ == "__main__":
    main()
