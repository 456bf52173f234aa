"""The programs the whole-process benchmarks compare: a bare GTK + WebKitGTK program holding the
client's three views (bar, page, hidden overlay) on the same stand-in pages, and one or more
builds of the client."""

import pathlib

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
    found = [("bare GTK + WebKitGTK, 3 views", bare, False)]
    for spec in opts.client or [str(opts.build / "zandrel")]:
        path, _, label = spec.partition("=")
        found.append((f"client {label}".strip(), [path], True))
    return found
