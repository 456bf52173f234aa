// The settings reader: what it accepts is written back as a file it reads the same, and the
// writer's output is a fixed point.
#include "app/settings.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto settings = zandrel::parse_settings({data, size});
    if (!settings) return 0;
    FUZZ_CHECK(fuzz::text(data, size).find('\0') == std::string_view::npos);
    FUZZ_CHECK(!fuzz::text(data, size).starts_with("\xEF\xBB\xBF"));
    const std::string written = zandrel::serialize_settings(*settings);
    auto again =
        zandrel::parse_settings({reinterpret_cast<const uint8_t*>(written.data()), written.size()});
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *settings);
    FUZZ_CHECK(zandrel::serialize_settings(*again) == written);
    return 0;
}
