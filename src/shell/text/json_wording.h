#pragma once
// How the decoders' error messages name a JSON value they found where another kind was due.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map" or "byte array".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <found>, expected <expected>"
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);

}  // namespace shell
