#!/usr/bin/env bash
# The client's load time and memory beside a bare WebKitGTK program with the same three views.
#   bench/baseline/run.sh [BUILD_DIR] [--client PATH[=LABEL]]... [--runs N]
# Built targets: bare_webviews, zandrel, zandrel-webext. Without --client the build's zandrel is
# measured; several --client options are measured side by side (say, before and after a change).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
build=$root/build
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
build=$(cd "$build" && pwd)
args=("$@")
[[ " ${args[*]} " == *" --client "* ]] || args+=(--client "$build/zandrel")
exec "$root/scripts/sandbox.sh" -- "${PYTHON:-python3}" "$here/measure.py" \
  --bare "$build/bench/baseline/bare_webviews" --bar "$root/ui/bar.html" "${args[@]}"
