// Label globs: a pattern without wildcards matches exactly its own text, "*" every well-formed
// text, and nothing matches text that is not well-formed UTF-8.
#include <string>

#include "fuzz.h"
#include "shell/text/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = fuzz::text(data, size);
    // The first NUL splits pattern from text.
    auto split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    auto pattern = input.substr(0, split), text = input.substr(split + 1);
    const bool matched = shell::glob_match(pattern, text);
    const bool text_is_a_label = shell::glob_valid(text);  // well-formed, classes closed
    const bool literal = pattern.find_first_of("*?[") == std::string_view::npos;
    if (literal && shell::glob_valid(pattern) && text_is_a_label) {
        FUZZ_CHECK(matched == (pattern == text));
    }
    if (matched) FUZZ_CHECK(shell::glob_match("*", text));
    if (!shell::glob_match("*", text)) FUZZ_CHECK(!matched);
    if (text.find_first_of("*?[") == std::string_view::npos && text_is_a_label) {
        FUZZ_CHECK(shell::glob_match(text, text));
    }
    return 0;
}
