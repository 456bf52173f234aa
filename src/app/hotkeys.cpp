/*
 * Reads Hotkey records out of parsed JSON, either as an object with accelerator and id or as a
 * two-element array, and judges accelerator strings against a fixed vocabulary. Read failures use
 * the JSON reader's wording: invalid type, invalid value, invalid length or missing field.
 * is_hotkey_allowed splits on '+' and requires modifiers in the strict order Ctrl, Alt, Shift. It
 * then accepts F1 to F24 except F12 with any such modifiers, but letter, digit, numpad digit and
 * Backquote keys only with Ctrl or Alt. check_page_hotkeys applies that test to a page's whole
 * list, together with a size limit, the edit accelerator and duplicates.
 */
#include "app/hotkeys.h"

#include <limits>

#include "shell/text/json_wording.h"

namespace zandrel {
namespace {

using shell::describe_json_value;
using shell::invalid_type_message;
using shell::Json;

// The expected-length wording used when an array has 0 or 1 elements.
constexpr std::string_view kArrayForm = "struct Hotkey with 2 elements";

shell::Error invalid_length(size_t length, std::string_view expected) {
    return shell::fail("invalid length " + std::to_string(length) + ", expected " +
                       std::string(expected));
}

shell::Error missing_field(std::string_view key) {
    return shell::fail("missing field `" + std::string(key) + "`");
}

shell::Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return shell::fail(invalid_type_message(value, "a string"));
    return value.get<std::string>();
}

// Accepts any JSON integer that fits in int64_t; an unsigned value above its maximum, such as
// 9223372036854775808, gets an invalid value message, while floats, strings and others get an
// invalid type message.
shell::Result<int64_t> read_i64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return shell::fail("invalid value: " + describe_json_value(value) + ", expected " +
                               std::string(kExpectedI64));
        }
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return shell::fail(invalid_type_message(value, kExpectedI64));
}

// Elements are checked in order, so the first problem wins: [] reports length 0, [5] reports the
// non-string accelerator rather than the length, ["Ctrl+KeyA"] reports length 1, and a third
// element is reported only once the first two read.
shell::Result<Hotkey> read_hotkey_array(const Json& array) {
    if (array.empty()) return invalid_length(0, kArrayForm);
    auto accelerator = read_string(array[0]);
    if (!accelerator) return accelerator.error();
    if (array.size() == 1) return invalid_length(1, kArrayForm);
    auto id = read_i64(array[1]);
    if (!id) return id.error();
    if (array.size() > 2) return invalid_length(array.size(), "fewer elements in array");
    return Hotkey{std::move(*accelerator), *id};
}

bool is_function_key(std::string_view key) {
    // Accepts F followed by one or two digits with no leading zero, numbered 1 to 24 except 12:
    // "F7" and "F24" pass, "F07", "F12" and "F25" do not.
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') return false;
    int number = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 24 && number != 12;
}

bool is_other_key(std::string_view key) {
    // True when rest is prefix plus exactly one character in [low, high]: "KeyQ" and "Numpad7"
    // match, "Keyq" and "Digit10" do not.
    auto one_of = [](std::string_view prefix, std::string_view rest, char low, char high) {
        return rest.size() == prefix.size() + 1 && rest.starts_with(prefix) && rest.back() >= low &&
               rest.back() <= high;
    };
    return key == "Backquote" || one_of("Key", key, 'A', 'Z') || one_of("Digit", key, '0', '9') ||
           one_of("Numpad", key, '0', '9');
}

// The ranks fix the only allowed modifier order; 0 marks a part that is not a modifier.
int modifier_rank(std::string_view part) {
    if (part == "Ctrl") return 1;
    if (part == "Alt") return 2;
    if (part == "Shift") return 3;
    return 0;
}

}  // namespace

std::string hotkey_type_name() {
    return "struct Hotkey";
}

shell::Result<std::vector<Hotkey>> read_hotkey_list(const Json& value) {
    if (!value.is_array()) return shell::fail(invalid_type_message(value, "a sequence"));
    std::vector<Hotkey> hotkeys;
    hotkeys.reserve(value.size());
    for (const auto& element : value) {
        auto hotkey = read_hotkey(element);
        if (!hotkey) return hotkey.error();
        hotkeys.push_back(std::move(*hotkey));
    }
    return hotkeys;
}

shell::Result<Hotkey> read_hotkey(const Json& value) {
    if (value.is_object()) return read_hotkey_object(value);
    if (value.is_array()) return read_hotkey_array(value);
    // Any other kind, including null, is an invalid type error naming struct Hotkey.
    return shell::fail(invalid_type_message(value, hotkey_type_name()));
}

shell::Result<Hotkey> read_hotkey_object(const Json& object) {
    if (!object.is_object()) return shell::fail(invalid_type_message(object, hotkey_type_name()));
    std::optional<std::string> accelerator;
    std::optional<int64_t> id;
    // The object's keys are held in ascending byte order, as the reader visits them.
    for (const auto& [key, value] : object.items()) {
        if (key == "accelerator") {
            auto text = read_string(value);
            if (!text) return text.error();
            accelerator = std::move(*text);
        } else if (key == "id") {
            auto number = read_i64(value);
            if (!number) return number.error();
            id = *number;
        }
    }
    // accelerator is checked first, so an empty object reports accelerator as the missing field.
    if (!accelerator) return missing_field("accelerator");
    if (!id) return missing_field("id");
    return Hotkey{std::move(*accelerator), *id};
}

bool is_hotkey_allowed(std::string_view accelerator) {
    std::vector<std::string_view> parts;
    // Text with no '+' yields one part, and a trailing '+' yields an empty last part that later
    // fails as the key; parts always holds at least one entry, so back() below has an element.
    for (size_t start = 0;;) {
        auto plus = accelerator.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(accelerator.substr(start));
            break;
        }
        parts.push_back(accelerator.substr(start, plus - start));
        start = plus + 1;
    }
    const std::string_view key = parts.back();
    parts.pop_back();

    int previous = 0;
    bool ctrl_or_alt = false;
    for (auto part : parts) {
        const int rank = modifier_rank(part);
        // rank <= previous refuses repeats and wrong order: "Ctrl+Alt+KeyA" passes,
        // "Alt+Ctrl+KeyA" and "Ctrl+Ctrl+KeyA" do not.
        if (rank == 0 || rank <= previous) return false;
        previous = rank;
        // Ranks 1 and 2 are Ctrl and Alt; Shift alone does not set the flag.
        ctrl_or_alt = ctrl_or_alt || rank < 3;
    }
    if (key.empty()) return false;
    // Function keys need no Ctrl or Alt, so "F5" and "Shift+F5" pass; only the exact text "Alt+F4"
    // is refused.
    if (key[0] == 'F' && is_function_key(key)) return accelerator != "Alt+F4";
    if (!is_other_key(key)) return false;
    // Other keys need Ctrl or Alt: "KeyA" and "Shift+KeyA" fail, "Ctrl+Shift+KeyA" passes.
    return ctrl_or_alt;
}

shell::Status check_page_hotkeys(const std::vector<std::string>& accelerators,
                                 std::string_view edit_accelerator) {
    // The count is checked before any entry, so 13 entries fail as too many even when some are
    // also invalid.
    if (accelerators.size() > kMaxPageHotkeys) return shell::fail("too many hotkeys");
    for (size_t i = 0; i < accelerators.size(); ++i) {
        const auto& text = accelerators[i];
        if (!is_hotkey_allowed(text) || text == edit_accelerator) {
            return shell::fail("hotkey not allowed");
        }
        // Compares only with earlier entries, so the second copy is the offender; the size limit
        // keeps this quadratic scan small.
        for (size_t j = 0; j < i; ++j) {
            if (accelerators[j] == text) return shell::fail("duplicate hotkey");
        }
    }
    return shell::ok();
}

}  // namespace zandrel
