# Sourced by scripts/test-asan.sh and scripts/fuzz.sh: one clang build folder with
# AddressSanitizer and UndefinedBehaviorSanitizer (no recovery: a report ends the program) and
# libFuzzer's coverage, so the shell, unit and app tests and the fuzz targets share the libraries.
SANITIZER_BUILD=${SANITIZER_BUILD_DIR:-build-sanitizers}

configure_sanitizer_build() {
    scripts/install-deps.sh
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    CC=clang CXX=clang++ cmake -S . -B "$SANITIZER_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DZANDREL_GTK=OFF -DZANDREL_FUZZ=ON "${launcher[@]}" >/dev/null
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
