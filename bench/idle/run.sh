#!/usr/bin/env bash
# The client's idle CPU beside a bare WebKitGTK program with the same three views, with the game
# stand-in in front and without, and the tracker's cost per pass inside the running client.
#   bench/idle/run.sh [BUILD_DIR] [--client PATH[=LABEL]]... [--seconds S] [--rounds N]
# Built targets: bare_webviews, idle_floor, zandrel, zandrel-webext, rustclient. Without --client the
# build's zandrel is measured; several --client options are measured side by side.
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
  --bare "$build/bench/baseline/bare_webviews" --bar "$root/ui/bar.html" \
  --game "$build/tests/e2e/game/rustclient.exe" --floor "$build/bench/idle/idle_floor.so" \
  "${args[@]}"
