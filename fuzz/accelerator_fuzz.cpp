// The accelerator parser: every text the hotkey rule admits parses, and to a combination no
// other admitted text gives (so equal combinations mean equal texts).
#include <map>
#include <string>
#include <vector>

#include "app/hotkeys.h"
#include "fuzz.h"
#include "shell/core/shortcut.h"

namespace {

// Every admitted text, built from the vocabulary; their combinations must all differ.
std::map<uint32_t, std::string> admitted_combinations() {
    // Seventy-one key names (1 + 24 + 26 + 20), tried under eight modifier prefixes, give 568
    // candidate texts.
    std::vector<std::string> keys = {"Backquote"};
    for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
    for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) {
        keys.push_back(std::string("Digit") + c);
        keys.push_back(std::string("Numpad") + c);
    }
    const char* mods[] = {"",          "Ctrl+",       "Alt+",       "Shift+",
                          "Ctrl+Alt+", "Ctrl+Shift+", "Alt+Shift+", "Ctrl+Alt+Shift+"};
    std::map<uint32_t, std::string> by_id;
    std::map<std::pair<uint32_t, uint8_t>, std::string> by_parts;
    for (const char* mod : mods) {
        for (const auto& key : keys) {
            std::string text = mod + key;
            // An admitted text must parse and bring an id, and a modifier and key pair, that no
            // earlier text gave; a false second from emplace means two texts collided.
            if (!zandrel::is_hotkey_allowed(text)) continue;
            auto combination = shell::parse_shortcut(text);
            FUZZ_CHECK(combination);
            FUZZ_CHECK(by_id.emplace(combination->id, text).second);
            FUZZ_CHECK(
                by_parts.emplace(std::pair(combination->modifiers, combination->key), text).second);
        }
    }
    // Keeps a rule that admits almost nothing from passing the checks above trivially.
    FUZZ_CHECK(by_id.size() > 400);
    return by_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once, on the first input, for the whole run.
    static const auto admitted = admitted_combinations();
    auto text = fuzz::text(data, size);
    // Parsed before the rule is asked, so the parser also runs on every rejected input.
    auto combination = shell::parse_shortcut(text);
    if (!zandrel::is_hotkey_allowed(text)) return 0;
    FUZZ_CHECK(combination);
    auto known = admitted.find(combination->id);
    // An admitted input must be exactly one of the enumerated texts, so its id maps back to
    // itself.
    FUZZ_CHECK(known != admitted.end() && known->second == text);
    // The id must agree with rebuilding the combination from its own modifiers and key.
    FUZZ_CHECK(*combination == shell::make_combination(combination->modifiers, combination->key));
    return 0;
}
