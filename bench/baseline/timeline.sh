#!/usr/bin/env bash
# Where start-up time goes: the stand-in servers' requests and the pages' reports in time order.
#   bench/baseline/timeline.sh [BUILD_DIR] [--client PATH[=LABEL]]... [--runs N]
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
exec "$here/../sandboxed.sh" "$here/timeline.py" "$@"
