/*
 * Checks that shell::parse_json accepts exactly one complete JSON value, with whitespace allowed
 * around it. It refuses trailing text, a second value, a NUL byte anywhere, empty text, a leading
 * byte-order mark, overlong UTF-8, a trailing comma and comments.
 */
#include "shell/text/json.h"

#include <gtest/gtest.h>

namespace {

TEST(StrictJson, OneWholeValueAndNoNulByte) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"on":true})", true},
        {" [1, \"a\"]\n", true},
        {"null", true},
        {"{\"on\":true}\0junk"s, false},
        {"{\"on\":true}\0"s, false},
        {"\0{\"on\":true}"s, false},
        {"{\"on\":\"a\0b\"}"s, false},
        {R"({"on":true}x)", false},
        {R"({"on":true}{})", false},
        {"", false},
        {"\xEF\xBB\xBF{}", false},
        {"{\"s\":\"\xC1\xA1\"}", false},  // overlong UTF-8
        {"[1,]", false},
        {"// no comments\n{}", false},
    };
    for (const auto& c : cases) {
        // Only acceptance is compared here, so the parsed content is checked just once, by the
        // final assertion.
        EXPECT_EQ(shell::parse_json(c.text).has_value(), c.accepted) << c.text;
    }
    EXPECT_EQ(*shell::parse_json(R"({"on":true})"), nlohmann::json({{"on", true}}));
}

}  // namespace
