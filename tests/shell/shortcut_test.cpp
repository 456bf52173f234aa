/*
 * Tests parse_shortcut against the program's accelerator vocabulary. Each modifier set joined with
 * each named key must parse to its own combination and its own id. Other spellings, letter cases
 * and orders must give the same result. Texts outside the vocabulary must fail with a specific
 * message naming the fault.
 */
#include "shell/core/shortcut.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace shell {
namespace {

// The modifier bits and key code that a text must parse to.
struct Expected {
    uint32_t modifiers;
    uint8_t key;
};

// Every accelerator text of the program's vocabulary with the combination it must give.
std::map<std::string, Expected> admitted_texts() {
    const std::vector<std::pair<std::string, uint32_t>> modifier_sets = {
        {"", 0},
        {"Ctrl+", kCtrl},
        {"Alt+", kAlt},
        {"Shift+", kShift},
        {"Ctrl+Alt+", kCtrl | kAlt},
        {"Ctrl+Shift+", kCtrl | kShift},
        {"Alt+Shift+", kAlt | kShift},
        {"Ctrl+Alt+Shift+", kCtrl | kAlt | kShift},
    };
    std::vector<std::pair<std::string, uint8_t>> keys;
    // Key codes come in separate bands: F1–F24 are 1–24, Backquote is 30, KeyA–KeyZ are 40–65,
    // Digit0–9 are 70–79 and Numpad0–9 are 80–89, so no two keys share a code.
    for (int n = 1; n <= 24; ++n) keys.push_back({"F" + std::to_string(n), n});
    keys.push_back({"Backquote", 30});
    for (int i = 0; i < 26; ++i) keys.push_back({std::string("Key") + char('A' + i), 40 + i});
    for (int i = 0; i < 10; ++i) keys.push_back({"Digit" + std::to_string(i), 70 + i});
    for (int i = 0; i < 10; ++i) keys.push_back({"Numpad" + std::to_string(i), 80 + i});

    std::map<std::string, Expected> texts;
    for (const auto& [prefix, modifiers] : modifier_sets) {
        // Each modifier prefix is joined with each key: 24 + 1 + 26 + 10 + 10 = 71 keys, times 8
        // sets, gives 568 texts.
        for (const auto& [key, code] : keys) texts[prefix + key] = {modifiers, code};
    }
    return texts;
}

TEST(ParseShortcut, EveryTextOfTheVocabularyGivesItsOwnCombination) {
    auto texts = admitted_texts();
    ASSERT_EQ(texts.size(), 8u * 71u);
    std::set<uint32_t> ids;
    std::set<std::pair<uint32_t, uint8_t>> pairs;
    for (const auto& [text, expected] : texts) {
        auto parsed = parse_shortcut(text);
        ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->modifiers, expected.modifiers) << text;
        EXPECT_EQ(parsed->key, expected.key) << text;
        // The parsed combination must also equal what make_combination builds from the same bits
        // and code.
        EXPECT_EQ(*parsed, make_combination(expected.modifiers, expected.key)) << text;
        ids.insert(parsed->id);
        pairs.insert({parsed->modifiers, parsed->key});

        // A fresh copy of the text must parse to an equal result, so the result depends on the
        // text's content alone.
        auto again = parse_shortcut(std::string(text));
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *parsed) << text;
    }
    // Distinct ids and distinct (modifiers, key) pairs for all 568 texts show that text maps to
    // combination one-to-one.
    EXPECT_EQ(ids.size(), texts.size()) << "two texts share an id";
    EXPECT_EQ(pairs.size(), texts.size());
}

TEST(ParseShortcut, OtherSpellingsGiveTheSameCombination) {
    // Accepted alternatives: Control, CommandOrControl and CmdOrCtrl for Ctrl, and Option for Alt.
    // Any letter case works. A bare letter, digit or backquote stands for its Key, Digit or
    // Backquote name. Spaces around + are allowed, and modifiers may come in any order.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Control+KeyA", "Ctrl+KeyA"},
        {"CommandOrControl+KeyA", "Ctrl+KeyA"},
        {"CmdOrCtrl+Shift+Backquote", "Ctrl+Shift+Backquote"},
        {"Option+F5", "Alt+F5"},
        {"ctrl+alt+shift+keyz", "Ctrl+Alt+Shift+KeyZ"},
        {"Ctrl+A", "Ctrl+KeyA"},
        {"Alt+z", "Alt+KeyZ"},
        {"Ctrl+7", "Ctrl+Digit7"},
        {"Ctrl+`", "Ctrl+Backquote"},
        {"SHIFT+f13", "Shift+F13"},
        {"Ctrl + Numpad3", "Ctrl+Numpad3"},
        {"Shift+Ctrl+KeyA", "Ctrl+Shift+KeyA"},
    };
    for (const auto& [other, canonical] : cases) {
        auto a = parse_shortcut(other);
        auto b = parse_shortcut(canonical);
        ASSERT_TRUE(a.ok()) << other << ": " << a.error().message;
        ASSERT_TRUE(b.ok()) << canonical;
        EXPECT_EQ(*a, *b) << other;
    }
}

TEST(ParseShortcut, TextsOutsideTheVocabularyAreErrors) {
    // Each message names the kind of fault and quotes the offending part or the whole text. F keys
    // outside 1–24, or with a leading zero, are unknown. An empty part anywhere is its own error.
    // A key followed by a modifier or by another key is refused as not last.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty accelerator"},
        {"Ctrl+Space", "unknown key: Space"},
        {"Ctrl+KeyAB", "unknown key: KeyAB"},
        {"Ctrl+Key1", "unknown key: Key1"},
        {"Ctrl+Digit10", "unknown key: Digit10"},
        {"Ctrl+Numpad", "unknown key: Numpad"},
        {"F0", "unknown key: F0"},
        {"F01", "unknown key: F01"},
        {"F25", "unknown key: F25"},
        {"Fx", "unknown key: Fx"},
        {"Hyper+KeyA", "unknown modifier: Hyper"},
        {"Ctrl+Shift", "missing key: Ctrl+Shift"},
        {"Ctrl+", "empty part in accelerator: Ctrl+"},
        {"+F5", "empty part in accelerator: +F5"},
        {"Ctrl++KeyA", "empty part in accelerator: Ctrl++KeyA"},
        {"KeyA+Ctrl", "a key must come last: KeyA+Ctrl"},
        {"KeyA+KeyB", "a key must come last: KeyA+KeyB"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = parse_shortcut(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error().message, message) << text;
    }
}

}  // namespace
}  // namespace shell
