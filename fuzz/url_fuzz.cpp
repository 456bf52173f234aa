// The URL parser: what it gives serializes to a text that parses back to the same URL, and the
// serializer is idempotent.
#include "fuzz.h"
#include "shell/text/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = fuzz::text(data, size);
    // Relative input against a base: the first line is the base.
    std::string_view base;
    if (auto newline = input.find('\n'); newline != std::string_view::npos) {
        base = input.substr(0, newline);
        input.remove_prefix(newline + 1);
    }
    auto base_url = shell::Url::parse(base);
    auto url = shell::Url::parse(input, base_url ? &*base_url : nullptr);
    if (!url) return 0;
    auto again = shell::Url::parse(url->href());
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->href() == url->href());
    FUZZ_CHECK(again->scheme() == url->scheme());
    FUZZ_CHECK(again->host() == url->host());
    FUZZ_CHECK(again->port() == url->port());
    FUZZ_CHECK(again->path() == url->path());
    FUZZ_CHECK(again->query() == url->query());
    FUZZ_CHECK(again->fragment() == url->fragment());
    FUZZ_CHECK(url->origin().serialize() == again->origin().serialize());
    return 0;
}
