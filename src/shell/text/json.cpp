#include "shell/text/json.h"

namespace shell {

std::optional<nlohmann::json> parse_json(std::string_view text) {
    // The library would also skip a byte-order mark, which the program's own readers refuse.
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

}  // namespace shell
