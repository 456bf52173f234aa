/*
 * Parses semantic version strings and orders them. Version::parse takes the build part after the
 * first "+", then the pre-release after the first "-" of what is left, then requires exactly three
 * numeric core fields. to_string rebuilds the text from the fields. operator<=> compares core
 * numbers, then pre-release identifiers, then build metadata, and both identifier lists go through
 * compare_identifiers.
 */
#include "shell/text/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace shell {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool identifier_chars(std::string_view s) {
    return !s.empty() &&
           s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
               std::string_view::npos;
}

std::optional<uint64_t> numeric(std::string_view s) {
    // Only "0" itself may start with a zero, and from_chars fails above 2^64-1, so "01" and
    // "18446744073709551616" are both refused.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Empty parts are kept: "a..b" gives a, "", b, and "" gives one empty part. identifier_chars then
// refuses those, which is how "1.0.0-" and "1.0.0+a..b" fail.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Dot-separated identifiers by the pre-release rule: numeric ones by value and below
// alphanumeric ones, those by their ASCII text; a longer list wins a tie.
template <class List>
std::strong_ordering compare_identifiers(const List& a, const List& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        std::string_view x = a[i], y = b[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Build metadata may carry leading zeros: compare the values, then the texts.
            auto xv = x.substr(std::min(x.find_first_not_of('0'), x.size()));
            auto yv = y.substr(std::min(y.find_first_not_of('0'), y.size()));
            // With leading zeros gone, the longer digit string is the larger number, so values of
            // any length compare without conversion: "10" beats "9" on size.
            if (xv.size() != yv.size()) return xv.size() <=> yv.size();
            if (auto c = xv <=> yv; c != 0) return c;
            // Equal values with different texts: the one with fewer leading zeros sorts first, so
            // "1" comes before "01".
            if (auto c = x.size() <=> y.size(); c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    Version v;
    // The build part is split off first because it may contain "-" while the pre-release cannot
    // contain "+": "1.0.0-rc.1+b-2" gives build "b-2" and pre "rc", "1".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        for (auto part : split(v.build, '.')) {
            if (!identifier_chars(part)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            // Numeric pre-release identifiers may not have leading zeros, though build identifiers
            // may.
            if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
            v.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Version::to_string() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
    if (!build.empty()) s += "+" + build;
    return s;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    // Core numbers compare first as a tuple. On a tie, the next test uses pre.empty() <=>
    // other.pre.empty(), where false < true puts the side with a pre-release first, so 1.0.0-rc <
    // 1.0.0.
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0) {
        return c;
    }
    // A pre-release ranks below its release.
    if (pre.empty() != other.pre.empty()) return pre.empty() <=> other.pre.empty();
    // Here both sides have a pre-release list or neither does. Two empty lists compare equal, and
    // only then does build metadata decide. !build.empty() is false for no metadata, so 1.0.0 <
    // 1.0.0+x.
    if (auto c = compare_identifiers(pre, other.pre); c != 0) return c;
    // Build metadata last: none sorts first, then identifier by identifier.
    if (build.empty() || other.build.empty()) return !build.empty() <=> !other.build.empty();
    return compare_identifiers(split(build, '.'), split(other.build, '.'));
}

}  // namespace shell
