/*
 * Tests parse_settings through a table of accepted and refused inputs and one deep-nesting case,
 * and checks the exact text serialize_settings writes. Each table entry either gives the Settings
 * the text must produce or expects a refusal. The entries cover the object and positional array
 * forms, repeated and mistyped fields, skipped values of every kind, and numbers beyond a double.
 * They also cover bad escapes and UTF-8, NUL bytes and trailing text.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

namespace {

using zandrel::parse_settings;
using zandrel::Settings;

// Wraps text as the byte span parse_settings takes; embedded NULs survive because the view carries
// its own length.
shell::Result<Settings> parse(std::string_view text) {
    return parse_settings({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

struct Case {
    const char* name;
    std::string text;
    std::optional<Settings> expected;  // none: refused
};

TEST(SettingsReader, AcceptsAndRefusesTheDocumentedForms) {
    // The default Settings. Since [true,null] and {} both equal it, and the hotkey-alone case
    // yields {true, ...}, the defaults must be close to tray on and no hotkey.
    const Settings defaults;
    // The defaults with the flag off, which is what "closeToTray":false yields.
    const Settings closed{false, std::nullopt};
    // Texts containing NUL pass their length explicitly, for example 11 for {"x":["\0"]}, so the
    // byte stays in the input.
    const std::vector<Case> cases = {
        {"empty object", "{}", defaults},
        {"empty array", "[]", defaults},
        {"array with flag", "[false]", closed},
        {"array with both", "[false,\"Alt+KeyZ\"]", Settings{false, "Alt+KeyZ"}},
        {"array with null", "[true,null]", defaults},
        {"array third element", "[false,null,1]", std::nullopt},
        {"array wrong first", "[null]", std::nullopt},
        {"array wrong second", "[false,5]", std::nullopt},
        {"repeated key", R"({"closeToTray":false,"closeToTray":true})", std::nullopt},
        {"repeated hotkey", R"({"editHotkey":null,"editHotkey":null})", std::nullopt},
        {"flag as text", R"({"closeToTray":"false"})", std::nullopt},
        {"hotkey as number", R"({"editHotkey":5})", std::nullopt},
        {"keys are case sensitive", R"({"CloseToTray":false})", defaults},
        {"nested skipped value",
         R"({"closeToTray":false,"other":[{"a":[[],{}],"b":{"c":[1,2,{"d":null}]}},"x",-1.5e3]})",
         closed},
        {"skipped scalar kinds", R"({"a":true,"b":null,"c":"s\"q","d":0,"closeToTray":false})",
         closed},
        {"trailing line break", "{\"closeToTray\":false}\n", closed},
        {"leading white space", " \t\r\n{\"closeToTray\":false}", closed},
        {"trailing text", "{\"closeToTray\":false}x", std::nullopt},
        {"second value", "{}{}", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"empty file", "", std::nullopt},
        {"scalar", "true", std::nullopt},
        {"comma before close", R"({"closeToTray":false,})", std::nullopt},
        {"comma in skipped array", R"({"a":[1,]})", std::nullopt},
        {"missing colon", R"({"closeToTray" false})", std::nullopt},
        {"unclosed", R"({"closeToTray":false)", std::nullopt},
        {"hotkey alone", R"({"editHotkey":"Shift+KeyA"})", Settings{true, "Shift+KeyA"}},
        {"escaped text", R"({"editHotkey":"a\u00e9\n"})", Settings{true, "a\xC3\xA9\n"}},
        {"lone surrogate", R"({"editHotkey":"\ud800"})", std::nullopt},
        {"raw control character", "{\"editHotkey\":\"a\x01\"}", std::nullopt},
        {"leading zero number", R"({"a":01})", std::nullopt},
        // Numbers beyond a double are still numbers when skipped, never a field.
        {"huge number skipped", R"({"x":1e400,"closeToTray":false})", closed},
        {"huge numbers nested",
         R"({"x":[-1e999,{"y":)" + std::string(400, '9') + R"(}],"editHotkey":"\"1e400"})",
         Settings{true, "\"1e400"}},
        {"huge number as flag", R"({"closeToTray":1e400})", std::nullopt},
        {"huge number then bad number", R"({"x":1e400,"y":01})", std::nullopt},
        {"huge number then bad text", "{\"x\":1e400,\"y\":\"\x01\"}", std::nullopt},
        {"huge number at the top", "1e400", std::nullopt},
        {"overlong UTF-8 in a skipped key", "{\"\xC0\x80\":1}", std::nullopt},
        {"UTF-16 surrogate as UTF-8", "{\"editHotkey\":\"\xED\xA0\x80\"}", std::nullopt},
        {"comment", R"({"closeToTray":false}/**/)", std::nullopt},
        {"byte-order mark after white space", " \xEF\xBB\xBF{}", std::nullopt},
        {"NUL in a skipped value", std::string("{\"x\":[\"\0\"]}", 11), std::nullopt},
        {"NUL after the value", std::string("{\"closeToTray\":false}\0junk", 26), std::nullopt},
        {"NUL in a text", std::string("{\"editHotkey\":\"a\0b\"}", 20), std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = parse(c.text);
        if (c.expected) {
            // ASSERT stops the test before *result is read from a refused result.
            ASSERT_TRUE(result.ok()) << c.name;
            EXPECT_EQ(*result, *c.expected) << c.name;
        } else {
            EXPECT_FALSE(result.ok()) << c.name;
        }
    }
}

// 100000 nested arrays in an unknown member must be skipped, and the field after them must still
// be read.
TEST(SettingsReader, DeepNestingInSkippedValuesHasNoLimit) {
    std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                       R"(,"closeToTray":false})";
    auto result = parse(deep);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->close_to_tray);
}

TEST(SettingsWriter, WritesCompactJsonInKeyOrder) {
    EXPECT_EQ(zandrel::serialize_settings({false, std::nullopt}),
              R"({"closeToTray":false,"editHotkey":null})");
    EXPECT_EQ(zandrel::serialize_settings({true, "Ctrl+\"Q\"\\"}),
              R"({"closeToTray":true,"editHotkey":"Ctrl+\"Q\"\\"})");
    EXPECT_EQ(zandrel::serialize_settings({true, "Ф"}),
              "{\"closeToTray\":true,\"editHotkey\":\"Ф\"}");
}

}  // namespace
