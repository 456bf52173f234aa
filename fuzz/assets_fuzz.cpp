// The asset decoder: any stream gives none or at most the bytes it is allowed, and a stream
// that decodes does so exactly at its own size and at no smaller bound.
#include "fuzz.h"
#include "shell/core/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t limit = (size_t{data[0]} << 12 | size_t{data[1]} << 4) + 1;  // up to 1 MiB
    std::span<const uint8_t> stream(data + 2, size - 2);
    auto decoded = shell::brotli_decode(stream, limit);
    if (!decoded) return 0;
    FUZZ_CHECK(decoded->size() <= limit);
    auto exact = shell::brotli_decode(stream, decoded->size());
    FUZZ_CHECK(exact && *exact == *decoded);
    if (!decoded->empty()) FUZZ_CHECK(!shell::brotli_decode(stream, decoded->size() - 1));
    (void)shell::mime_type(fuzz::text(data + 2, size - 2));
    return 0;
}
