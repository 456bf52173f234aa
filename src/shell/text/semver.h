#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Semantic Versioning 2.0.0: parse and a total order: major, minor, patch, pre-release by
// precedence, then build metadata (none first, identifiers as pre-release ones compare).
struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::string build;

    static std::optional<Version> parse(std::string_view text);
    std::string to_string() const;
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

}  // namespace shell
