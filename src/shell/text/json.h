#pragma once
// JSON from outside the program (page arguments, files): one whole RFC 8259 value, with no NUL
// byte anywhere (the JSON library takes one for the end of the input) and no byte-order mark.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

std::optional<nlohmann::json> parse_json(std::string_view text);

}  // namespace shell
