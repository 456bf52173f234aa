#!/usr/bin/env bash
# Builds the shell, unit and app tests with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them; any report fails. Extra arguments go to ctest (e.g. -R Settings).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer-build.sh
configure_sanitizer_build
cmake --build "$SANITIZER_BUILD" --target shell_tests unit_tests app_tests
# Leak checks on everywhere: each app test ends by tearing the application down.
ctest --test-dir "$SANITIZER_BUILD" --output-on-failure -j "$(nproc)" -L '^(shell|unit|app)$' "$@"
