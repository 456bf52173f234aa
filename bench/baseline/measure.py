"""Load time and memory of the smoke program (the shell on the GTK back end) beside a bare
WebKitGTK program with one and with four views, all loading the stand-in dashboard. Runs inside
scripts/sandbox.sh (see run.sh); prints the figures and their ratios, with no thresholds.

Load time: from the start of the process to the dashboard's load report(s) at the stand-in
server. Memory: the PSS of the process and all its descendants (web and network processes),
summed from /proc/PID/smaps_rollup, once every view has loaded and a moment has passed.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e" / "harness"))
import e2e  # noqa: E402

SETTLE = 3.0  # seconds after the last load before memory is read
RUNS = 3


def pss_mib(root):
    total_kb = 0
    for pid in e2e.descendants(root):
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total_kb += int(line.split()[1])
        except OSError:
            pass
    return total_kb / 1024


def measure(args, loads):
    """(seconds to the last of `loads` dashboard load reports, PSS MiB of the process tree)."""
    since = e2e.mark()
    started = time.time()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while True:
            found = e2e.find(since=since, page="dashboard", event="load")
            if len(found) >= loads:
                break
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"{args[0]}: {len(found)} of {loads} loads "
                                 f"(exit {proc.poll()})")
            time.sleep(0.01)
        seconds = max(r["time"] for r in found[:loads]) - started
        time.sleep(SETTLE)
        return seconds, pss_mib(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bare", required=True)
    parser.add_argument("--smoke", required=True)
    opts = parser.parse_args()
    dashboard = e2e.site_url() + "/dashboard"
    cases = [
        ("bare, 1 view", [opts.bare, "1", dashboard], 1),
        ("bare, 4 views", [opts.bare, "4", dashboard], 4),
        ("smoke (shell), local bar + dashboard", [opts.smoke, e2e.site_url(), dashboard], 1),
    ]
    results = {}
    for name, args, loads in cases:
        runs = [measure(args, loads) for _ in range(RUNS)]
        results[name] = (statistics.median(r[0] for r in runs),
                         statistics.median(r[1] for r in runs))
    base_time, base_pss = results["bare, 1 view"]
    print(f"{'program':40} {'load s':>8} {'PSS MiB':>9} {'time ×':>7} {'PSS ×':>7}")
    for name, (seconds, pss) in results.items():
        print(f"{name:40} {seconds:8.2f} {pss:9.1f} {seconds / base_time:7.2f} "
              f"{pss / base_pss:7.2f}")
    print(f"(medians of {RUNS} runs; ratios against the bare program with one view)")


if __name__ == "__main__":
    main()
