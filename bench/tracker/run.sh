#!/usr/bin/env bash
# One tracker pass on the sandbox's X server with the game stand-in in front.
#   bench/tracker/run.sh BUILD_DIR [benchmark options]
set -euo pipefail
root=$(dirname "$(dirname "$(dirname "$(readlink -f "$0")")")")
build=$(readlink -f "${1:?usage: bench/tracker/run.sh BUILD_DIR [benchmark options]}")
shift
exec "$root/scripts/sandbox.sh" -- bash -c '
  build=$1; shift
  "$build/tests/e2e/game/rustclient.exe" --size 800x600 --pos 200,150 &
  game=$!
  window=$(xdotool search --sync --pid "$game" | head -1)
  xdotool windowactivate --sync "$window"
  rc=0
  "$build/bench/tracker/tracker_bench" "$@" || rc=$?
  kill "$game"
  exit "$rc"' _ "$build" "$@"
