#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, app, pages, e2e).
# ZANDREL_E2E_UNDER_LOAD=1 runs the e2e tests apart, through scripts/test-under-load.sh (a busy
# process per core beside them), after the others; the exit code is then the first failure's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$build"
if [[ ${ZANDREL_E2E_UNDER_LOAD:-0} != 1 ]]; then
  exec ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
fi
rc=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE '^e2e$' "$@" || rc=$?
e2e=0
BUILD_DIR=$build scripts/test-under-load.sh "$@" || e2e=$?
exit $((rc ? rc : e2e))
