#pragma once
// What every fuzz target shares: the input as text, and a property check that stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken property is a crash for the fuzzer: it keeps the input that shows it.
[[noreturn]] inline void broken(const char* property) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

#define FUZZ_CHECK(condition)                         \
    do {                                              \
        if (!(condition)) ::fuzz::broken(#condition); \
    } while (0)

}  // namespace fuzz
