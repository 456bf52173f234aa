#pragma once
#include <string_view>

namespace shell {

// Label globs: "*" any run, "?" one character, "[...]" a class; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);
bool glob_valid(std::string_view pattern);

}  // namespace shell
