#!/usr/bin/env bash
# The shell's whole-process figures beside a bare WebKitGTK program, as ratios of one run.
#   bench/baseline/run.sh [BUILD_DIR]     (built targets: bare_webviews, smoke, zandrel-webext)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
build=$(cd "${1:-$root/build}" && pwd)
exec "$root/scripts/sandbox.sh" -- "${PYTHON:-python3}" "$here/measure.py" \
  --bare "$build/bench/baseline/bare_webviews" --smoke "$build/tests/e2e/smoke/smoke"
