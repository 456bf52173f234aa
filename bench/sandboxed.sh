#!/usr/bin/env bash
# Runs one whole-process benchmark in the sandbox against a build:
#   bench/sandboxed.sh MEASURE.py [BUILD_DIR] [OPTIONS...]
# The script gets --build BUILD_DIR (default: the tree's build folder) and the options.
set -euo pipefail
root=$(dirname "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")")
measure=$(readlink -f "$1")
shift
build=$root/build
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
build=$(cd "$build" && pwd)
exec "$root/scripts/sandbox.sh" -- "${PYTHON:-python3}" "$measure" --build "$build" "$@"
