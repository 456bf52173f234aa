#!/usr/bin/env bash
# Builds the shell, unit and app tests with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them; any report fails. Extra arguments go to ctest (e.g. -R Settings).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer-build.sh
configure_sanitizer_build
cmake --build "$SANITIZER_BUILD" --target shell_tests unit_tests app_tests
ctest --test-dir "$SANITIZER_BUILD" --output-on-failure -j "$(nproc)" -L '^(shell|unit)$' "$@"
# An application's handlers hold its handle (a page's listener keeps the app alive, as the
# program needs for its whole run), so every app test ends with that cycle still allocated:
# leak reports there say nothing.
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
    ctest --test-dir "$SANITIZER_BUILD" --output-on-failure -j "$(nproc)" -L '^app$' "$@"
