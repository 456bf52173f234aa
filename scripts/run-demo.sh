#!/usr/bin/env bash
# Starts the real client against the stand-in service in the sandbox.
#   scripts/run-demo.sh [--headless] [--stay] [CLIENT]
# Without CLIENT it installs what is missing and builds build/zandrel first (on every processor
# unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise).
# With DISPLAY set (and no --headless) the windows show on your display; the demo runs until the
# client exits or Ctrl-C. Without a display, or with --headless, the client runs on a private X
# display: once the stand-in dashboard shows, a screenshot is written, its path printed, and the
# demo ends with 0; --stay keeps it running until the client exits or Ctrl-C.
set -euo pipefail

root=$(dirname "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")")
headless=0
stay=0
client=
while [[ $# -gt 0 ]]; do
  case $1 in
  --headless | --screenshot-and-exit) headless=1 ;;
  --stay) stay=1 ;;
  -h | --help)
    sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "run-demo: unknown option $1" >&2
    exit 2
    ;;
  *) client=$1 ;;
  esac
  shift
done
if [[ -z $client ]]; then
  # The README's one command: set up and build first.
  "$root/scripts/install-deps.sh"
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" --target zandrel rustclient
fi
client=$(readlink -f "${client:-$root/build/zandrel}")
[[ -x $client ]] || {
  echo "run-demo: no client at $client (build it, or pass its path)" >&2
  exit 2
}

export ZANDREL_SCREENSHOTS=${ZANDREL_SCREENSHOTS:-$(dirname "$client")/demo-screenshots}
export PYTHONPATH=$root/tests/e2e/harness${PYTHONPATH:+:$PYTHONPATH}
export PYTHONDONTWRITEBYTECODE=1
demo=(python3 "$root/tests/e2e/harness/demo.py" --client "$client")

if [[ $headless == 0 && -n ${DISPLAY:-} ]]; then
  exec "$root/scripts/sandbox.sh" --display-passthrough -- "${demo[@]}"
fi
demo+=(--screenshot)
if [[ $stay == 0 ]]; then
  demo+=(--exit-after-screenshot)
  echo "run-demo: no display: the demo ends once the dashboard's screenshot is written" \
    "(--stay keeps it running)"
fi
exec "$root/scripts/sandbox.sh" -- "${demo[@]}"
