// URL patterns: any text compiles or is refused; a pattern written from a URL's own parts, where
// it compiles, matches that URL.
#include "fuzz.h"
#include "shell/text/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = fuzz::text(data, size);
    if (auto pattern = shell::UrlPattern::compile(input)) {
        if (auto url = shell::Url::parse(input)) (void)pattern->matches(*url);
    }
    auto url = shell::Url::parse(input);
    if (!url || !url->host() || url->host()->empty() || !url->username().empty() ||
        !url->password().empty() || url->has_opaque_path()) {
        return 0;
    }
    std::string literal = url->scheme() + "://" + *url->host();
    if (url->port()) literal += ":" + std::to_string(*url->port());
    literal += url->path();
    if (auto query = url->query(); query && !query->empty()) literal += "?" + *query;
    if (auto fragment = url->fragment(); fragment && !fragment->empty()) literal += "#" + *fragment;
    if (auto pattern = shell::UrlPattern::compile(literal)) FUZZ_CHECK(pattern->matches(*url));
    return 0;
}
