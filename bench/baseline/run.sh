#!/usr/bin/env bash
# The client's load time and memory beside a bare WebKitGTK program with the same three views.
#   bench/baseline/run.sh [BUILD_DIR] [--client PATH[=LABEL]]... [--runs N]
# Built targets: bare_webviews, zandrel, zandrel-webext. Without --client the build's zandrel is
# measured; several --client options are measured side by side (say, before and after a change).
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
exec "$here/../sandboxed.sh" "$here/measure.py" "$@"
