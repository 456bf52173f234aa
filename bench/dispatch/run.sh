#!/usr/bin/env bash
# One page call through the whole client (page -> web process -> permission check -> command
# table -> answer), timed in the page.
#   bench/dispatch/run.sh [BUILD_DIR] [--client PATH[=LABEL]]... [--calls N] [--runs N]
# Built targets: zandrel, zandrel-webext. The decoding alone: BUILD_DIR/bench/dispatch/dispatch_bench.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
exec "$here/../sandboxed.sh" "$here/measure.py" "$@"
