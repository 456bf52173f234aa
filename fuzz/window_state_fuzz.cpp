// The window-state reader: what it reads is written as a file it reads the same.
#include "fuzz.h"
#include "shell/services/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto store = shell::parse_window_state(std::string(fuzz::text(data, size)));
    if (!store) return 0;
    FUZZ_CHECK(fuzz::text(data, size).find('\0') == std::string_view::npos);
    const std::string written = shell::serialize_window_state(*store);
    auto again = shell::parse_window_state(written);
    FUZZ_CHECK(again && *again == *store);
    FUZZ_CHECK(shell::serialize_window_state(*again) == written);
    return 0;
}
