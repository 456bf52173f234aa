#pragma once
#include <string_view>

namespace shell {

// Label globs over UTF-8: "*" any run, "?" one character, "[...]" a class; everything else
// literal. A pattern or text that is not well-formed UTF-8 matches nothing.
bool glob_match(std::string_view pattern, std::string_view text);
bool glob_valid(std::string_view pattern);

}  // namespace shell
