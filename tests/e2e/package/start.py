#!/usr/bin/env python3
"""A normal start of the client, as a user gets it, in the sandbox.

    start.py --client PATH [--installed]

Each start reaches the stand-in dashboard, the tray host shows the tray icon, and the client
prints nothing on stderr, from its start to its end. With --installed the client is the
installed package's (the name zandrel on PATH): it must resolve to the package's binary, its web
processes must map the web extension from the package's folder, and the desktop must name the
package's desktop entry as the zandrel: scheme's handler.
"""

import os
import pathlib
import shutil
import sys

import e2e
from e2e import check

STARTS = 3  # the fault this guards against showed on most starts, not all
INSTALLED_BINARY = "/usr/bin/zandrel"
INSTALLED_WEBEXT = "/usr/lib/zandrel/webext/zandrel-webext.so"
DESKTOP_ENTRY = "app.zandrel.desktop.desktop"


def tray_icon_shown(client):
    """A small window of the client's that the tray host has mapped."""
    for window in e2e.search_windows(pid=client.pid):
        try:
            g = e2e.geometry(window)
        except e2e.E2EFailure:  # gone meanwhile
            continue
        if g.viewable and g.width <= 64 and g.height <= 64:
            return window
    return None


def start_to_dashboard(t):
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)
    since = e2e.mark()
    client = t.start_client()
    e2e.wait_report(since=since, page="dashboard", event="painted", timeout=60)
    e2e.eventually(lambda: tray_icon_shown(client), "the tray icon shown by the tray host", 20)
    return client


def stop_quietly(client):
    e2e.settle(1)  # what the first frames and the tray's embedding print comes late
    check(client.alive(), f"the client ended by itself ({client.popen.poll()})")
    client.stop()
    errors = client.errors()
    check(errors == "", f"the client printed on stderr:\n{errors}")


def starts_print_nothing_on_stderr(t):
    for _ in range(STARTS):
        stop_quietly(start_to_dashboard(t))


def mapped_webext(pid):
    """The paths of zandrel-webext.so that a process maps."""
    try:
        lines = pathlib.Path(f"/proc/{pid}/maps").read_text().splitlines()
    except OSError:
        return set()
    return {line.split(None, 5)[5] for line in lines
            if len(line.split(None, 5)) == 6 and line.endswith("/zandrel-webext.so")}


def installed_package_runs(t):
    resolved = shutil.which(t.client_path)
    check(resolved == INSTALLED_BINARY, f"{t.client_path} on PATH is {resolved}, "
          f"not the package's {INSTALLED_BINARY}")
    client = start_to_dashboard(t)
    exe = os.readlink(f"/proc/{client.pid}/exe")
    check(exe == INSTALLED_BINARY, f"the client runs {exe}")
    t.screenshot("dashboard")
    processes = e2e.web_processes(client.pid)
    check(processes, "the client has no web process")
    for pid in processes:
        maps = mapped_webext(pid)
        check(maps == {INSTALLED_WEBEXT},
              f"web process {pid} maps the web extension from {sorted(maps) or 'nowhere'}")
    print(f"web processes {processes} map {INSTALLED_WEBEXT}", flush=True)
    handler = e2e.run(["xdg-mime", "query", "default", "x-scheme-handler/zandrel"]).stdout.strip()
    check(handler == DESKTOP_ENTRY, f"xdg-mime names {handler!r} for zandrel:, "
          f"not {DESKTOP_ENTRY}")
    print(f"x-scheme-handler/zandrel: {handler}", flush=True)
    stop_quietly(client)


if __name__ == "__main__":
    if "--installed" in sys.argv:
        sys.argv.remove("--installed")
        e2e.run_e2e_test(installed_package_runs)
    else:
        e2e.run_e2e_test(starts_print_nothing_on_stderr)
