#!/usr/bin/env bash
# Runs the end-to-end tests of a build beside a CPU load of one busy process per core, so a check
# that leans on timing fails here rather than now and then on a busy machine:
#   scripts/test-under-load.sh [CTEST ARGS...]        # needs root, as every e2e test does
# Environment read: BUILD_DIR (default build), LOAD_PROCESSES (default: the cores this script may
# use), ZANDREL_E2E_TIME_SCALE (default 3: the harness's time-outs with room for the load).
# The busy processes are stopped on every exit path, and die with the script even when it is
# killed outright. Prints how long the tests took; exits with ctest's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cores=$(nproc)
count=${LOAD_PROCESSES:-$cores}

busy=()
stop_load() {
  local pid
  for pid in "${busy[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait "${busy[@]}" 2>/dev/null || true
  busy=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for ((i = 0; i < count; i++)); do
  setpriv --pdeathsig KILL -- bash -c 'while :; do :; done' &
  busy+=($!)
done

export ZANDREL_E2E_TIME_SCALE=${ZANDREL_E2E_TIME_SCALE:-3}
started=$SECONDS
rc=0
ctest --test-dir "$build" --output-on-failure -j "$cores" -L '^e2e$' "$@" || rc=$?
echo "e2e under a load of $count busy processes on $cores cores: $((SECONDS - started)) s," \
  "ctest exit code $rc"
exit "$rc"
