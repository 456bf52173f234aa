"""The programs the whole-process benchmarks compare: a bare GTK + WebKitGTK program holding the
client's three views (bar, page, hidden overlay) on the same stand-in pages, and one or more
builds of the client."""

import pathlib

import e2e


def add_arguments(parser):
    parser.add_argument("--bare", required=True, help="bench/baseline's bare_webviews")
    parser.add_argument("--bar", required=True, help="the bar page's file (ui/bar.html)")
    parser.add_argument("--client", action="append", required=True, metavar="PATH[=LABEL]",
                        help="a client build; several are measured side by side")


def measured(opts):
    """(label, command line, is a client) of every program, the bare one first."""
    site = e2e.site_url()
    bare = [opts.bare, "--bar", pathlib.Path(opts.bar).resolve().as_uri(),
            "--page", site + "/dashboard", "--hidden", site + "/overlay"]
    found = [("bare GTK + WebKitGTK, 3 views", bare, False)]
    for spec in opts.client:
        path, _, label = spec.partition("=")
        found.append((f"client {label}".strip(), [path], True))
    return found
