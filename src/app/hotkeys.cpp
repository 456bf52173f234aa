#include "app/hotkeys.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zandrel {
namespace {

using shell::Json;

constexpr std::string_view kArrayForm = "struct Hotkey with 2 elements";

// Shortest round-trip digits, laid out the way the JSON reader writes a float.
std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, end - buffer);
    std::string out;
    if (text.front() == '-') {
        out = "-";
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    auto exponent_text = text.substr(e + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // exponent of the last digit
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(k, '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, kk) + "." + digits.substr(kk);
    } else if (kk > -5 && kk <= 0) {
        out += "0." + std::string(-kk, '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

// A string as the reader quotes it: escapes for quotes, backslashes and control characters.
std::string debug_quote(const std::string& text) {
    std::string out = "\"";
    auto hex = [&](unsigned code) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
        out += buffer;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            hex(static_cast<unsigned char>(text[++i]));  // C1 controls
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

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
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') return false;
    int number = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 24 && number != 12;
}

bool is_other_key(std::string_view key) {
    auto one_of = [](std::string_view prefix, std::string_view rest, char low, char high) {
        return rest.size() == prefix.size() + 1 && rest.starts_with(prefix) && rest.back() >= low &&
               rest.back() <= high;
    };
    return key == "Backquote" || one_of("Key", key, 'A', 'Z') || one_of("Digit", key, '0', '9') ||
           one_of("Numpad", key, '0', '9');
}

int modifier_rank(std::string_view part) {
    if (part == "Ctrl") return 1;
    if (part == "Alt") return 2;
    if (part == "Shift") return 3;
    return 0;
}

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + format_float(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debug_quote(value.get<std::string>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "null";
}

std::string invalid_type_message(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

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
    if (!accelerator) return missing_field("accelerator");
    if (!id) return missing_field("id");
    return Hotkey{std::move(*accelerator), *id};
}

bool is_hotkey_allowed(std::string_view accelerator) {
    std::vector<std::string_view> parts;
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
        if (rank == 0 || rank <= previous) return false;
        previous = rank;
        ctrl_or_alt = ctrl_or_alt || rank < 3;
    }
    if (key.empty()) return false;
    if (key[0] == 'F' && is_function_key(key)) return accelerator != "Alt+F4";
    if (!is_other_key(key)) return false;
    return ctrl_or_alt;
}

shell::Status check_page_hotkeys(const std::vector<std::string>& accelerators,
                                 std::string_view edit_accelerator) {
    if (accelerators.size() > kMaxPageHotkeys) return shell::fail("too many hotkeys");
    for (size_t i = 0; i < accelerators.size(); ++i) {
        const auto& text = accelerators[i];
        if (!is_hotkey_allowed(text) || text == edit_accelerator) {
            return shell::fail("hotkey not allowed");
        }
        for (size_t j = 0; j < i; ++j) {
            if (accelerators[j] == text) return shell::fail("duplicate hotkey");
        }
    }
    return shell::ok();
}

}  // namespace zandrel
