/*
 * Parses accelerator text such as "Ctrl+Shift+KeyA" into a KeyCombination. The text is split on
 * "+", and each part is trimmed of spaces and tabs, then matched case-insensitively first as a
 * modifier, then as a key name. Modifiers are ORed into a bit set, and the single key must come
 * last. Case folding covers ASCII letters only.
 */
#include "shell/core/shortcut.h"

#include <array>
#include <optional>
#include <string>

namespace shell {

namespace {

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::optional<uint32_t> modifier_of(std::string_view part) {
    struct Name {
        std::string_view text;
        uint32_t modifier;
    };
    // Several names share one bit, so a repeated modifier just ORs in again.
    static constexpr std::array<Name, 8> kNames{{
        {"ctrl", kCtrl},
        {"control", kCtrl},
        {"commandorcontrol", kCtrl},
        {"cmdorctrl", kCtrl},
        {"cmdorcontrol", kCtrl},
        {"alt", kAlt},
        {"option", kAlt},
        {"shift", kShift},
    }};
    for (const auto& name : kNames) {
        if (iequals(part, name.text)) return name.modifier;
    }
    return std::nullopt;
}

// A single decimal digit, or a number without a leading zero in [low, high].
std::optional<unsigned> number_in(std::string_view digits, unsigned low, unsigned high) {
    // At most two digits and no leading zero: "F05" and "Digit00" are refused, while "Digit0"
    // passes.
    if (digits.empty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<uint8_t> key_of(std::string_view part) {
    auto code = [](Key base, unsigned offset) {
        return static_cast<uint8_t>(static_cast<unsigned>(base) + offset);
    };
    // A single character can only be a letter, a digit or a backquote, so "F" alone is the letter
    // key, code 40 + 5 = 45.
    if (part.size() == 1) {
        char c = lower(part[0]);
        if (c >= 'a' && c <= 'z') return code(Key::KeyA, static_cast<unsigned>(c - 'a'));
        if (c >= '0' && c <= '9') return code(Key::Digit0, static_cast<unsigned>(c - '0'));
        if (c == '`') return code(Key::Backquote, 0);
        return std::nullopt;
    }
    if (iequals(part, "backquote")) return code(Key::Backquote, 0);
    if (part.size() == 4 && istarts_with(part, "key")) {
        char c = lower(part[3]);
        if (c >= 'a' && c <= 'z') return code(Key::KeyA, static_cast<unsigned>(c - 'a'));
        return std::nullopt;
    }
    if (istarts_with(part, "digit")) {
        if (auto n = number_in(part.substr(5), 0, 9)) return code(Key::Digit0, *n);
        return std::nullopt;
    }
    if (istarts_with(part, "numpad")) {
        if (auto n = number_in(part.substr(6), 0, 9)) return code(Key::Numpad0, *n);
        return std::nullopt;
    }
    // The part has at least two characters here; "F12" gives F1 plus 11, code 12, while "F25" and
    // "F0" fail.
    if (lower(part[0]) == 'f') {
        if (auto n = number_in(part.substr(1), 1, 24)) return code(Key::F1, *n - 1);
    }
    return std::nullopt;
}

}  // namespace

KeyCombination make_combination(uint32_t modifiers, uint8_t key) {
    // Modifiers sit above the low byte: Ctrl+Shift (5) with KeyA (40) gives id 5 << 8 | 40 = 1320.
    return KeyCombination{modifiers, key, (modifiers << 8) | key};
}

Result<KeyCombination> parse_shortcut(std::string_view accelerator) {
    if (trim(accelerator).empty()) return fail("empty accelerator");
    uint32_t modifiers = 0;
    std::optional<uint8_t> key;
    size_t start = 0;
    while (true) {
        size_t plus = accelerator.find('+', start);
        // With no further "+", plus is npos and substr takes the rest; a trailing "+" leaves an
        // empty last part, which fails.
        auto part = trim(accelerator.substr(start, plus - start));
        bool last = plus == std::string_view::npos;
        if (part.empty()) return fail("empty part in accelerator: " + std::string(accelerator));
        // Any part after a key is refused, so "A+Ctrl" fails here.
        if (key) return fail("a key must come last: " + std::string(accelerator));
        // A modifier name counts as one only when it is not last; as the last part it is tried as
        // a key, so "Ctrl+Alt" ends in "missing key".
        if (auto modifier = modifier_of(part); modifier && !last) {
            modifiers |= *modifier;
        } else if (auto code = key_of(part)) {
            key = code;
        } else if (modifier) {
            return fail("missing key: " + std::string(accelerator));
        } else if (!last) {
            return fail("unknown modifier: " + std::string(part));
        } else {
            return fail("unknown key: " + std::string(part));
        }
        if (last) break;
        start = plus + 1;
    }
    // The last part either set key or returned, so key holds a value here.
    return make_combination(modifiers, *key);
}

}  // namespace shell
