"""One page call through the whole client: the site's page invokes a command and awaits its
answer, which crosses the web process's extension, the UI process's permission check and
command table, and the reply back. Runs inside scripts/sandbox.sh (see run.sh); prints the
round trip's median and spread per command, with no thresholds.

The stand-in dashboard is replaced by a page that, once loaded, makes the calls one after the
other (the next one after the answer of the last), timing batches of 20 with performance.now()
(whose grain is coarse in WebKit) and reports the time per call of each batch. Commands: get_edit_hotkey (granted to the site: it reads the settings file
on the main thread and answers its text) and a command no grant names (refused by the
permission check before the command table).
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent))
sys.path.insert(0, str(here.parents[1] / "tests" / "e2e" / "harness"))
import e2e  # noqa: E402
import programs  # noqa: E402

COMMANDS = ["get_edit_hotkey", "no_such_command"]
BATCH = 20  # calls per timing: the page's clock has a coarse grain

SCRIPT = """
window.addEventListener("load", async function () {
  const calls = %(calls)d;
  for (const cmd of %(commands)s) {
    const times = [];
    for (let i = 0; i < calls; i += %(batch)d) {
      const start = performance.now();
      for (let j = 0; j < %(batch)d; ++j) {
        try { await window.__shell_invoke(cmd, {}); } catch (_) {}
      }
      times.push((performance.now() - start) / %(batch)d);
    }
    await window.__zreport("dispatch", {cmd: cmd, times: times});
  }
  window.__zreport("dispatch-done", {});
});
"""


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    parser = argparse.ArgumentParser()
    programs.add_arguments(parser)
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    site = e2e.site_url()
    host = site.split("//", 1)[1].split("/", 1)[0].split(":", 1)[0]
    e2e.drop_page(host, "/dashboard", e2e.standin_page(
        "dashboard", body="<script>" + SCRIPT % {
            "calls": opts.calls, "batch": BATCH, "commands": json.dumps(COMMANDS)} + "</script>"))
    print(programs.load_average(), "(start)")
    clients = [c for c in programs.measured(opts) if c[2]]
    times = {(label, cmd): [] for label, _, _ in clients for cmd in COMMANDS}
    for i in range(opts.runs):
        for label, args, _ in (clients if i % 2 == 0 else list(reversed(clients))):
            since = e2e.mark()
            proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                e2e.wait_report(since=since, page="dashboard", event="dispatch-done", timeout=120)
                for r in e2e.find(since=since, page="dashboard", event="dispatch"):
                    times[(label, r["cmd"])].extend(r["times"][1:])  # the first batch warms up
            finally:
                e2e.stop_popen(proc, proc.terminate, 10)
    print(f"{'program':24} {'command':18} {'median us':>10} {'p10 us':>8} {'p90 us':>8} "
          f"{'batches':>8}")
    for label, _, _ in clients:
        for cmd in COMMANDS:
            t = [v * 1000 for v in times[(label, cmd)]]
            if not t:
                print(f"{label:24} {cmd:18} no answers")
                continue
            print(f"{label:24} {cmd:18} {statistics.median(t):10.0f} {percentile(t, 0.1):8.0f} "
                  f"{percentile(t, 0.9):8.0f} {len(t):8}")
    print(programs.load_average(), f"(end; {opts.runs} runs of {opts.calls} calls each)")


if __name__ == "__main__":
    main()
