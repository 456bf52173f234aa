"""The programs the whole-process benchmarks compare: a bare GTK + WebKitGTK program holding the
client's three views (bar, page, hidden overlay) on the same stand-in pages, twice (with WebKit's
default GL policy, and with the client's policy per view: no GL compositing for the bar and the
overlay), and one or more builds of the client; and how their runs are ordered and compared."""

import os
import pathlib
import statistics
import time

import e2e

ROOT = pathlib.Path(__file__).resolve().parents[1]


def add_arguments(parser):
    parser.add_argument("--build", required=True, type=pathlib.Path, help="the build folder")
    parser.add_argument("--client", action="append", metavar="PATH[=LABEL]",
                        help="a client build (default: the build's zandrel); several are "
                             "measured side by side")


def measured(opts):
    """(label, command line, is a client) of every program, the bare one first."""
    site = e2e.site_url()
    bare = [str(opts.build / "bench" / "baseline" / "bare_webviews"),
            "--bar", (ROOT / "ui" / "bar.html").as_uri(),
            "--page", site + "/dashboard", "--hidden", site + "/overlay"]
    found = [("floor, WebKit's GL policy", bare, False),
             ("floor, the client's GL policy", bare + ["--no-gl", "bar,hidden"], False)]
    for spec in opts.client or [str(opts.build / "zandrel")]:
        path, _, label = spec.partition("=")
        found.append((f"client {label}".strip(), [path], True))
    return found


def floors(cases):
    return [case for case in cases if not case[2]]


def pairs(cases):
    """(client label, floor label) for every client against every floor."""
    return [(label, floor) for label, _, is_client in cases if is_client
            for floor, _, _ in floors(cases)]


def interleaved(cases, rounds, measure):
    """{label: [result per round]}: every round runs each program once, in the opposite order
    to the round before, so neither a program's place in a round nor a drift of the machine's
    load favours one side."""
    runs = {label: [] for label, _, _ in cases}
    for i in range(rounds):
        for label, args, is_client in (cases if i % 2 == 0 else list(reversed(cases))):
            runs[label].append(measure(args, is_client))
    return runs


def pair_ratios(client, floor):
    """The round-by-round ratios of a client's figure to a floor's (same round: neighbours in
    time)."""
    return [c / f for c, f in zip(client, floor) if f]


def spread(ratios):
    """'median (min-max)' of a list of ratios."""
    if not ratios:
        return "n/a"
    return f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"


def load_average():
    return "load average {:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def wait_for_start(proc, args, since, timeout=60):
    """The dashboard's and the overlay's load records, once both pages have loaded."""
    deadline = time.monotonic() + timeout
    while True:
        dashboard = e2e.find(since=since, page="dashboard", event="load")
        overlay = e2e.find(since=since, page="overlay", event="load")
        if dashboard and overlay:
            return dashboard, overlay
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit(f"{args[0]}: the dashboard and overlay did not load "
                             f"(exit {proc.poll()})")
        time.sleep(0.01)
