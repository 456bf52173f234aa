// Semantic versions: parsing gives back the text it read, and the ordering agrees with a small
// reference of the update check's rule (major, minor and patch numerically, then pre-release,
// then build metadata) and so is antisymmetric and transitive.
#include <array>
#include <compare>
#include <string>
#include <vector>

#include "fuzz.h"
#include "shell/text/semver.h"

namespace {

using std::strong_ordering;

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Numbers of any length, by value; equal values by their written length (builds allow "01").
strong_ordering by_number(std::string_view a, std::string_view b) {
    auto trimmed = [](std::string_view s) {
        size_t zeros = s.find_first_not_of('0');
        return zeros == std::string_view::npos ? std::string_view() : s.substr(zeros);
    };
    auto ta = trimmed(a), tb = trimmed(b);
    if (auto c = ta.size() <=> tb.size(); c != 0) return c;
    if (auto c = ta <=> tb; c != 0) return c;
    return a.size() <=> b.size();
}

// Dot-separated identifiers: numbers below words, numbers by value, words by their bytes, and
// a list that is a prefix of the other below it.
strong_ordering by_identifiers(std::string_view a, std::string_view b) {
    auto pa = split(a), pb = split(b);
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        bool na = numeric(pa[i]), nb = numeric(pb[i]);
        strong_ordering c = na && nb   ? by_number(pa[i], pb[i])
                            : na != nb ? (na ? strong_ordering::less : strong_ordering::greater)
                                       : pa[i] <=> pb[i];
        if (c != 0) return c;
    }
    return pa.size() <=> pb.size();
}

struct Text {
    std::string_view core, pre, build;
};

Text parts_of(std::string_view s) {
    Text t;
    if (size_t plus = s.find('+'); plus != std::string_view::npos) {
        t.build = s.substr(plus + 1);
        s = s.substr(0, plus);
    }
    if (size_t dash = s.find('-'); dash != std::string_view::npos) {
        t.pre = s.substr(dash + 1);
        s = s.substr(0, dash);
    }
    t.core = s;
    return t;
}

// The reference, over texts the parser accepted.
strong_ordering reference(std::string_view a, std::string_view b) {
    Text ta = parts_of(a), tb = parts_of(b);
    auto ca = split(ta.core), cb = split(tb.core);
    for (size_t i = 0; i < 3; ++i) {
        if (auto c = by_number(ca[i], cb[i]); c != 0) return c;
    }
    // A pre-release sorts below its release.
    if (ta.pre.empty() != tb.pre.empty()) {
        return ta.pre.empty() ? strong_ordering::greater : strong_ordering::less;
    }
    if (!ta.pre.empty()) {
        if (auto c = by_identifiers(ta.pre, tb.pre); c != 0) return c;
    }
    // No build metadata sorts below any.
    if (ta.build.empty() != tb.build.empty()) {
        return ta.build.empty() ? strong_ordering::less : strong_ordering::greater;
    }
    if (ta.build.empty()) return strong_ordering::equal;
    return by_identifiers(ta.build, tb.build);
}

strong_ordering reversed(strong_ordering c) {
    return 0 <=> c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Up to three versions, one a line.
    std::vector<std::string_view> texts;
    std::vector<shell::Version> versions;
    auto input = fuzz::text(data, size);
    while (texts.size() < 3) {
        size_t newline = input.find('\n');
        auto line = input.substr(0, newline);
        if (auto version = shell::Version::parse(line)) {
            FUZZ_CHECK(version->to_string() == line);
            texts.push_back(line);
            versions.push_back(*version);
        }
        if (newline == std::string_view::npos) break;
        input.remove_prefix(newline + 1);
    }
    for (size_t i = 0; i < versions.size(); ++i) {
        for (size_t j = 0; j < versions.size(); ++j) {
            auto c = versions[i] <=> versions[j];
            FUZZ_CHECK(c == reference(texts[i], texts[j]));
            FUZZ_CHECK((versions[j] <=> versions[i]) == reversed(c));
            FUZZ_CHECK((versions[i] == versions[j]) == (c == 0));
        }
    }
    if (versions.size() == 3) {
        const auto &a = versions[0], &b = versions[1], &c = versions[2];
        if (a <= b && b <= c) FUZZ_CHECK(a <= c);
        if (a < b && b < c) FUZZ_CHECK(a < c);
    }
    return 0;
}
