/*
 * Checks the phrases used to name a JSON value in error messages. describe_json_value gives the
 * value's kind and, for scalars, its contents. invalid_type_message joins that description with an
 * expected kind into one sentence.
 */
#include "shell/text/json_wording.h"

#include <gtest/gtest.h>

#include <limits>

namespace shell {
namespace {

using Json = nlohmann::json;

TEST(JsonWording, NamesEachKindOfValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {0, "integer `0`"},
        {-5, "integer `-5`"},
        {std::numeric_limits<int64_t>::min(), "integer `-9223372036854775808`"},
        {std::numeric_limits<uint64_t>::max(), "integer `18446744073709551615`"},
        // Floats: shortest round-trip digits; plain up to 16 integer digits, then an exponent.
        {0.0, "floating point `0.0`"},
        {-0.0, "floating point `-0.0`"},
        {1.0, "floating point `1.0`"},
        {1.5, "floating point `1.5`"},
        {-0.25, "floating point `-0.25`"},
        {0.1, "floating point `0.1`"},
        {1.0 / 3, "floating point `0.3333333333333333`"},
        {1e3, "floating point `1000.0`"},
        {1e15, "floating point `1000000000000000.0`"},
        {1e16, "floating point `1e16`"},
        {1.5e16, "floating point `1.5e16`"},
        {123456789012345678.0, "floating point `1.2345678901234568e17`"},
        {-9223372036854775809.0, "floating point `-9.223372036854776e18`"},
        {1e300, "floating point `1e300`"},
        {std::numeric_limits<double>::max(), "floating point `1.7976931348623157e308`"},
        {0.0001, "floating point `0.0001`"},
        {0.00001, "floating point `0.00001`"},
        {1.5e-7, "floating point `1.5e-7`"},
        {1e-300, "floating point `1e-300`"},
        {std::numeric_limits<double>::denorm_min(), "floating point `5e-324`"},
        {std::numeric_limits<double>::quiet_NaN(), "floating point `NaN`"},
        {inf, "floating point `inf`"},
        {-inf, "floating point `-inf`"},
        // Strings: quoted, with escapes for quotes, backslashes and control characters only.
        {"", "string \"\""},
        {"a\"b\\c\n\t", R"(string "a\"b\\c\n\t")"},
        {"\r/'", R"(string "\r/'")"},
        {std::string("\x01й", 3), "string \"\\u{1}й\""},
        {std::string("\x01\x1f\x7f\0z\b\f", 7), R"(string "\u{1}\u{1f}\u{7f}\0z\u{8}\u{c}")"},
        {"\u00e9\u0439\u20ac\U0001F600", "string \"\u00e9\u0439\u20ac\U0001F600\""},
        {"\u0080\u009f\u00a0", "string \"\\u{80}\\u{9f}\u00a0\""},
        {std::string("\xc2", 1), "string \"\xc2\""},
        {Json::array(), "sequence"},
        {Json::array({1, "x"}), "sequence"},
        {Json::object(), "map"},
        {Json::object({{"a", 1}}), "map"},
        {Json::binary({1, 2}), "byte array"},
    };
    for (const auto& c : cases) {
        // dump uses the replace error handler so the failure note can be printed even for the case
        // holding a lone invalid UTF-8 byte.
        EXPECT_EQ(describe_json_value(c.value), c.text)
            << c.value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

TEST(JsonWording, InvalidTypeMessageNamesFoundAndExpected) {
    // The message is "invalid type: ", the found value's description, ", expected " and the given
    // expected text.
    EXPECT_EQ(invalid_type_message(Json(5), "a string"),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(invalid_type_message(Json("x\n"), "a boolean"),
              R"(invalid type: string "x\n", expected a boolean)");
}

}  // namespace
}  // namespace shell
