#include "shell/text/glob.h"

#include <cstdint>
#include <optional>

namespace shell {

namespace {

// The code point of well-formed UTF-8 at i, advancing i past it; none for a stray byte, a
// truncated or overlong form, a surrogate or anything past U+10FFFF (which would otherwise be
// taken for another character: C1 A1 for "a").
std::optional<uint32_t> decode(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    uint32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool well_formed(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (!decode(s, i)) return false;
    }
    return true;
}

// For text already known to be well formed.
uint32_t next_code_point(std::string_view s, size_t& i) {
    if (auto cp = decode(s, i)) return *cp;
    return static_cast<unsigned char>(s[i++]);
}

// The end of the class that starts at the "[" at i: the index after its "]", or npos.
// A "]" right after "[" or "[!" is a member, not the end.
size_t class_end(std::string_view p, size_t i) {
    size_t j = i + 1;
    if (j < p.size() && p[j] == '!') ++j;
    if (j < p.size() && p[j] == ']') ++j;
    size_t close = p.find(']', j);
    return close == std::string_view::npos ? close : close + 1;
}

bool class_matches(std::string_view cls, uint32_t c) {
    size_t i = 1;  // after "["
    bool negate = i < cls.size() && cls[i] == '!';
    if (negate) ++i;
    size_t end = cls.size() - 1;  // the closing "]"
    bool found = false;
    while (i < end) {
        uint32_t lo = next_code_point(cls, i);
        uint32_t hi = lo;
        if (i + 1 < end && cls[i] == '-') {
            ++i;
            hi = next_code_point(cls, i);
        }
        if (c >= lo && c <= hi) found = true;
    }
    return found != negate;
}

}  // namespace

bool glob_valid(std::string_view pattern) {
    if (!well_formed(pattern)) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '[') continue;
        size_t end = class_end(pattern, i);
        if (end == std::string_view::npos) return false;
        i = end - 1;
    }
    return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    if (!glob_valid(pattern) || !well_formed(text)) return false;
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            resume = t;
            continue;
        }
        if (p < pattern.size()) {
            size_t tn = t;
            uint32_t c = next_code_point(text, tn);
            size_t pn = p;
            bool ok;
            if (pattern[p] == '?') {
                ok = true;
                ++pn;
            } else if (pattern[p] == '[') {
                pn = class_end(pattern, p);
                ok = class_matches(pattern.substr(p, pn - p), c);
            } else {
                ok = next_code_point(pattern, pn) == c;
            }
            if (ok) {
                p = pn;
                t = tn;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        // Let the last "*" take one more code point and retry from there.
        p = star;
        next_code_point(text, resume);
        t = resume;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace shell
