#!/usr/bin/env bash
# The update download benchmark: bench/update/run.sh BUILD_DIR [MEGABYTES] [ROUNDS]
set -euo pipefail
build=$(readlink -f "${1:?usage: bench/update/run.sh BUILD_DIR [MEGABYTES] [ROUNDS]}")
shift
cmake --build "$build" --target update_bench >/dev/null
exec "$build/bench/update/update_bench" "$@"
