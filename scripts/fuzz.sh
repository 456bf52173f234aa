#!/usr/bin/env bash
# The fuzz targets (fuzz/): libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh                  each target over its seed corpus, then a few seconds more
#                                    (what CI runs); a crash or a broken property fails
#   scripts/fuzz.sh NAME [SECONDS]   one target for longer (default 600 s); what it finds that
#                                    covers more is added to fuzz/corpus/NAME
# Crashing inputs are written to the build folder's fuzz-artifacts/; replay one with
#   build-sanitizers/fuzz-targets/NAME FILE
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer-build.sh
configure_sanitizer_build
cmake --build "$SANITIZER_BUILD" --target fuzz
bin="$SANITIZER_BUILD/fuzz-targets"
artifacts="$SANITIZER_BUILD/fuzz-artifacts"
mkdir -p "$artifacts"
common=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "-artifact_prefix=$artifacts/")

if [[ $# -gt 0 ]]; then
    name=$1
    seconds=${2:-600}
    [[ -x "$bin/$name" ]] || { echo "fuzz.sh: no target $name (see $bin)" >&2; exit 2; }
    mkdir -p "fuzz/corpus/$name"
    exec "$bin/$name" "${common[@]}" -max_total_time="$seconds" "fuzz/corpus/$name"
fi

seconds=${FUZZ_SECONDS:-5}
failed=0 passed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "$bin"/*; do
    [[ -f "$target" && -x "$target" ]] || continue
    name=$(basename "$target")
    [[ -d "fuzz/corpus/$name" ]] || { echo "fuzz.sh: no corpus for $name" >&2; failed=$((failed + 1)); continue; }
    mkdir -p "$scratch/$name"
    # New finds go to the scratch folder: CI leaves the tree as it was.
    if "$target" "${common[@]}" -max_total_time="$seconds" "$scratch/$name" "fuzz/corpus/$name" \
        >"$scratch/$name.log" 2>&1; then
        echo "fuzz: $name ok ($(grep -c . <(ls "fuzz/corpus/$name")) seeds, ${seconds} s)"
        passed=$((passed + 1))
    else
        echo "fuzz: $name FAILED"
        tail -n 40 "$scratch/$name.log"
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
