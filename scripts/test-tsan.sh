#!/usr/bin/env bash
# The shell's tests (its task pool, single instance and updater threads) and the tests on the
# simulated back end (the shell's core, the program's modules, the tracker and the program's
# threads) built with ThreadSanitizer and run; any race fails. No GTK parts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_GTK=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" ${CMAKE_ARGS:-}
cmake --build "$build" --target shell_tests app_tests
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# The sanitizer's shadow memory wants a layout that strong address randomisation can break;
# turn it off where the machine lets us.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
for tests in shell_tests app_tests; do
    "${run[@]}" "$build/tests/$tests" --gtest_brief=1 "$@"
done
