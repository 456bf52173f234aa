#!/usr/bin/env bash
# Starts the real client against the stand-in service in the sandbox.
#   scripts/run-demo.sh [--headless] [--screenshot-and-exit] [CLIENT]
# Without CLIENT it installs what is missing and builds build/zandrel first. With DISPLAY set (and neither option) the windows show on
# your display; otherwise the client runs on a private X display, and a screenshot of the stand-in
# dashboard is written (its path printed) once it shows. The demo runs until the client exits or
# Ctrl-C; --screenshot-and-exit ends it after the screenshot (for headless checks and CI).
set -euo pipefail

root=$(dirname "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")")
headless=0
exit_after=0
client=
while [[ $# -gt 0 ]]; do
  case $1 in
  --headless) headless=1 ;;
  --screenshot-and-exit) headless=1 exit_after=1 ;;
  -h | --help)
    sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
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
[[ $exit_after == 1 ]] && demo+=(--exit-after-screenshot)
exec "$root/scripts/sandbox.sh" -- "${demo[@]}"
