/*
 * Turns nlohmann::json values into the short phrases used in type-mismatch messages.
 * describe_json_value picks a phrase by the value's type. Floats go through format_float, which
 * lays out the shortest round-trip digits in plain or exponent form. Strings go through
 * debug_quote, which escapes quotes, backslashes and control characters. invalid_type_message
 * joins the phrase for the value found with the kind that was expected.
 */
#include "shell/text/json_wording.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace shell {
namespace {

using Json = nlohmann::json;

// Shortest round-trip digits, laid out the way the JSON reader writes a float.
std::string format_float(double value) {
    // NaN, the infinities and zero are spelled out before to_chars, and zero keeps its sign, so
    // -0.0 gives "-0.0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // Scientific form gives one digit before the point, the rest after it, then the exponent:
    // 1234.5 becomes "1.2345e+03", which the steps below split into digits "12345" and exponent 3.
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
    // from_chars does not accept a leading '+', so it is dropped before the exponent is read.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // exponent of the last digit
    // Worked cases: 1234.5 has kk 4 and k -1, so the second branch writes "1234.5"; 100.0 has kk 3
    // and k 2, so the first writes "100.0"; 0.001 has kk -2 and writes "0.001"; 1e20 has kk 21 and
    // one digit, so it becomes "1e20".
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

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            // Non-negative values that the library holds as unsigned take the next case, so values
            // above the int64_t range still print in full.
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
            // A discarded value, the marker the library returns for a failed parse, falls through
            // to "null".
            break;
    }
    return "null";
}

std::string invalid_type_message(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

}  // namespace shell
