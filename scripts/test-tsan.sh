#!/usr/bin/env bash
# The tests on the simulated back end (the shell's core, the program's modules, the tracker and
# the program's threads) built with ThreadSanitizer and run; any race fails. No GTK parts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_GTK=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" ${CMAKE_ARGS:-}
cmake --build "$build" --target app_tests
# The sanitizer's shadow memory wants the fixed layout that address randomisation can break.
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
setarch "$(uname -m)" -R "$build/tests/app_tests" --gtest_brief=1 "$@"
