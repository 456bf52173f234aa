/*
 * Checks the rules for hotkey accelerator texts. is_hotkey_allowed decides whether one text is
 * admissible. check_page_hotkeys validates a page's whole list against a count limit, the
 * admission rule, duplicates and the current edit hotkey. read_hotkey_list turns JSON into hotkey
 * records and reports the first failure in a fixed wording. Admitted texts also go through
 * shell::parse_shortcut, to show that distinct texts never collapse into the same key combination.
 */
#include "app/hotkeys.h"

#include <gtest/gtest.h>

#include "shell/core/shortcut.h"

namespace zandrel {
namespace {

using shell::Json;

// Modifiers are spelled Ctrl, Alt, Shift, each at most once and in that order, case-sensitive and
// with no spaces. Keys are Backquote, KeyA to KeyZ, Digit0 to Digit9, Numpad0 to Numpad9, and F1
// to F24 with no leading zero. A non-function key needs Ctrl or Alt, while a function key needs no
// modifier. F12 is refused in every shown form, and Alt+F4 is refused exactly, though Ctrl+Alt+F4
// passes.
TEST(HotkeyRule, AcceptsAndRefusesAcceleratorTexts) {
    const struct {
        const char* text;
        bool allowed;
    } cases[] = {
        {"Ctrl+Shift+Backquote", true},
        {"Alt+KeyZ", true},
        {"Ctrl+Alt+Shift+Numpad0", true},
        {"Ctrl+Digit9", true},
        {"Ctrl+KeyA", true},
        {"Alt+Shift+Numpad9", true},
        {"F5", true},
        {"F1", true},
        {"F11", true},
        {"Shift+F13", true},
        {"Ctrl+Alt+F4", true},
        {"Alt+Shift+F4", true},
        {"Ctrl+F4", true},
        {"F4", true},
        {"F24", true},
        {"Alt+F4", false},
        {"F12", false},
        {"Ctrl+F12", false},
        {"F0", false},
        {"F01", false},
        {"F25", false},
        {"F100", false},
        {"F", false},
        {"Ctrl+Fx", false},
        {"Backquote", false},
        {"KeyA", false},
        {"Shift+KeyA", false},
        {"Shift+Backquote", false},
        {"Shift+Ctrl+KeyA", false},
        {"Ctrl+Ctrl+KeyA", false},
        {"Alt+Ctrl+KeyA", false},
        {"Shift+Alt+KeyA", false},
        {"ctrl+KeyA", false},
        {"Ctrl + KeyA", false},
        {" Ctrl+KeyA", false},
        {"Ctrl+Keya", false},
        {"Ctrl+KeyAB", false},
        {"Ctrl+Key", false},
        {"Ctrl+Digit10", false},
        {"Ctrl+Numpad", false},
        {"Ctrl+Space", false},
        {"Control+KeyA", false},
        {"Ctrl+", false},
        {"+F5", false},
        {"Ctrl++KeyA", false},
        {"+", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_hotkey_allowed(c.text), c.allowed) << "\"" << c.text << "\"";
    }
}

TEST(HotkeyRule, AdmittedTextsParseOneToOne) {
    // Equal combinations exactly when the texts are equal.
    const char* texts[] = {"Ctrl+Shift+Backquote", "Ctrl+Backquote", "Alt+KeyZ", "Ctrl+KeyZ",
                           "Ctrl+Digit0",          "Ctrl+Numpad0",   "F13",      "Shift+F13",
                           "Ctrl+Alt+Shift+F24"};
    std::vector<shell::KeyCombination> parsed;
    for (const char* text : texts) {
        ASSERT_TRUE(is_hotkey_allowed(text)) << text;
        auto combination = shell::parse_shortcut(text);
        ASSERT_TRUE(combination) << text;
        parsed.push_back(*combination);
    }
    // Every pair is compared, each combination with itself included, so only the diagonal is
    // equal; Ctrl+Digit0 and Ctrl+Numpad0, for instance, must stay distinct.
    for (size_t i = 0; i < parsed.size(); ++i) {
        for (size_t j = 0; j < parsed.size(); ++j) {
            EXPECT_EQ(parsed[i] == parsed[j], i == j) << texts[i] << " / " << texts[j];
        }
    }
}

// Builds Ctrl+KeyA, Ctrl+KeyB and so on, all admitted and all different for counts up to 26;
// distinct_texts(13) ends at Ctrl+KeyM.
std::vector<std::string> distinct_texts(size_t count) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) texts.push_back("Ctrl+Key" + std::string(1, 'A' + i));
    return texts;
}

// Collapses the status into one string, "ok" or the error message, so a single comparison states
// the whole outcome.
std::string check(const std::vector<std::string>& texts,
                  std::string_view edit = "Ctrl+Shift+Backquote") {
    auto status = check_page_hotkeys(texts, edit);
    return status ? "ok" : status.error().message;
}

TEST(PageHotkeyList, CountsFirst) {
    EXPECT_EQ(check({}), "ok");
    // 12 is the largest accepted count and 13 the first refused.
    EXPECT_EQ(check(distinct_texts(12)), "ok");
    EXPECT_EQ(check(distinct_texts(13)), "too many hotkeys");
    // The count is tested before the entries.
    std::vector<std::string> bad(13, "nonsense");
    EXPECT_EQ(check(bad), "too many hotkeys");
}

TEST(PageHotkeyList, FirstOffenderDecides) {
    // Entries are checked in order and the first failure's message is returned, so a duplicate is
    // reported at its second occurrence.
    EXPECT_EQ(check({"Ctrl+KeyA", "Shift+KeyA"}), "hotkey not allowed");
    EXPECT_EQ(check({"Ctrl+KeyA", "Ctrl+KeyB", "Ctrl+KeyA"}), "duplicate hotkey");
    // Equal to the edit text: refused, not a duplicate, even when it also repeats.
    EXPECT_EQ(check({"Ctrl+Shift+Backquote"}), "hotkey not allowed");
    // The repeat at the second entry comes before the edit text at the third, so the duplicate is
    // what gets reported.
    EXPECT_EQ(check({"Ctrl+KeyA", "Ctrl+KeyA", "Ctrl+Shift+Backquote"}), "duplicate hotkey");
    EXPECT_EQ(check({"Ctrl+Shift+Backquote", "Ctrl+KeyA", "Ctrl+KeyA"}), "hotkey not allowed");
    // F12 at the second entry is refused before the repeat of Ctrl+KeyA at the third is reached.
    EXPECT_EQ(check({"Ctrl+KeyA", "F12", "Ctrl+KeyA"}), "hotkey not allowed");
    // The edit text is compared by its bytes: a saved Alt+KeyE makes Alt+KeyE the refused one.
    EXPECT_EQ(check({"Ctrl+Shift+Backquote"}, "Alt+KeyE"), "ok");
    EXPECT_EQ(check({"Alt+KeyE"}, "Alt+KeyE"), "hotkey not allowed");
}

// Renders the records as accelerator=id; pairs, or returns the reader's error message, so success
// and failure both compare as one string.
std::string read_list(const std::string& json) {
    auto read = read_hotkey_list(Json::parse(json));
    if (!read) return read.error().message;
    std::string out;
    for (const auto& h : *read) out += h.accelerator + "=" + std::to_string(h.id) + ";";
    return out;
}

TEST(HotkeyReader, ReadsBothRecordFormsInOrder) {
    EXPECT_EQ(read_list(R"([["Ctrl+KeyA",7]])"), "Ctrl+KeyA=7;");
    EXPECT_EQ(read_list(R"([{"id":7,"extra":[{"x":null}],"accelerator":"Ctrl+KeyA"}])"),
              "Ctrl+KeyA=7;");
    // Both record forms can be mixed in one list and keep their order, and ids may be negative or
    // zero.
    EXPECT_EQ(read_list(R"([{"accelerator":"F5","id":-1},["Alt+KeyZ",0],["x",2]])"),
              "F5=-1;Alt+KeyZ=0;x=2;");
    // The full signed 64-bit range is accepted at both ends.
    EXPECT_EQ(read_list(R"([["F1",-9223372036854775808],["F2",9223372036854775807]])"),
              "F1=-9223372036854775808;F2=9223372036854775807;");
    EXPECT_EQ(read_list("[]"), "");
    // The text is not checked here.
    EXPECT_EQ(read_list(R"([["",1]])"), "=1;");
}

// The top level must be an array. Each element must be either an array of exactly two values or an
// object, with a string accelerator and an id that fits a signed 64-bit integer. An integer above
// that range is reported as an invalid value, while one below it is already read as floating point
// and reported as an invalid type.
TEST(HotkeyReader, ReportsTheFirstFailureInTheReadersWords) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({})", "invalid type: map, expected a sequence"},
        {R"(null)", "invalid type: null, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected a sequence"},
        {R"(5)", "invalid type: integer `5`, expected a sequence"},
        {R"([5])", "invalid type: integer `5`, expected struct Hotkey"},
        {R"([true])", "invalid type: boolean `true`, expected struct Hotkey"},
        {R"(["Ctrl+KeyA"])", "invalid type: string \"Ctrl+KeyA\", expected struct Hotkey"},
        {R"([null])", "invalid type: null, expected struct Hotkey"},
        // The array form.
        {R"([[]])", "invalid length 0, expected struct Hotkey with 2 elements"},
        {R"([["Ctrl+KeyA"]])", "invalid length 1, expected struct Hotkey with 2 elements"},
        {R"([["Ctrl+KeyA",7,8]])", "invalid length 3, expected fewer elements in array"},
        {R"([[7]])", "invalid type: integer `7`, expected a string"},
        {R"([[7,"Ctrl+KeyA"]])", "invalid type: integer `7`, expected a string"},
        {R"([["Ctrl+KeyA","7"]])", "invalid type: string \"7\", expected i64"},
        {R"([["Ctrl+KeyA",[1]]])", "invalid type: sequence, expected i64"},
        // The object form: keys in ascending order, then the missing ones.
        {R"([{}])", "missing field `accelerator`"},
        {R"([{"id":1}])", "missing field `accelerator`"},
        {R"([{"accelerator":"Ctrl+KeyA"}])", "missing field `id`"},
        {R"([{"accelerator":5,"id":1}])", "invalid type: integer `5`, expected a string"},
        {R"([{"id":"1","accelerator":5}])", "invalid type: integer `5`, expected a string"},
        {R"([{"accelerator":null,"id":1}])", "invalid type: null, expected a string"},
        {R"([{"accelerator":"F5","id":null}])", "invalid type: null, expected i64"},
        {R"([{"accelerator":"F5","id":{}}])", "invalid type: map, expected i64"},
        {R"([{"accelerator":"F5","id":false}])", "invalid type: boolean `false`, expected i64"},
        {R"([{"Accelerator":"F5","id":1}])", "missing field `accelerator`"},
        // Integers.
        {R"([["F5",1.5]])", "invalid type: floating point `1.5`, expected i64"},
        {R"([["F5",1.0]])", "invalid type: floating point `1.0`, expected i64"},
        {R"([["F5",1e3]])", "invalid type: floating point `1000.0`, expected i64"},
        {R"([["F5",-0.25]])", "invalid type: floating point `-0.25`, expected i64"},
        {R"([["F5",1e300]])", "invalid type: floating point `1e300`, expected i64"},
        {R"([["F5",1.5e-7]])", "invalid type: floating point `1.5e-7`, expected i64"},
        {R"([["F5",9223372036854775808]])",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([["F5",18446744073709551615]])",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {R"([["F5",-9223372036854775809]])",
         "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        // The first failing element decides.
        {R"([["F5",1],["F6"],{}])", "invalid length 1, expected struct Hotkey with 2 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_list(c.json), c.message) << c.json;
}

TEST(HotkeyReader, NamesItsRecordType) {
    // The same name appears in the reader's "expected struct Hotkey" messages.
    EXPECT_EQ(hotkey_type_name(), "struct Hotkey");
}

}  // namespace
}  // namespace zandrel
