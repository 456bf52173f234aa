#!/usr/bin/env bash
# The client's idle CPU beside a bare WebKitGTK program with the same three views, with the game
# stand-in in front and without, and the tracker's cost per pass inside the running client.
#   bench/idle/run.sh [BUILD_DIR] [--client PATH[=LABEL]]... [--seconds S] [--rounds N]
# Built targets: bare_webviews, idle_floor, zandrel, zandrel-webext, rustclient. Without --client
# the build's zandrel is measured; several --client options are measured side by side.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
exec "$here/../sandboxed.sh" "$here/measure.py" "$@"
