#pragma once
// Accelerator texts and the combinations the global-shortcut service registers.

#include <cstdint>
#include <string_view>

#include "shell/core/result.h"

namespace shell {

enum Modifier : uint32_t { kCtrl = 1, kAlt = 2, kShift = 4 };

// Key codes of our own vocabulary (one per admitted key name).
enum class Key : uint8_t {
    None = 0,
    F1 = 1,  // F1..F24 are 1..24
    Backquote = 30,
    KeyA = 40,     // KeyA..KeyZ are 40..65
    Digit0 = 70,   // Digit0..Digit9 are 70..79
    Numpad0 = 80,  // Numpad0..Numpad9 are 80..89
};

struct KeyCombination {
    uint32_t modifiers = 0;
    uint8_t key = 0;
    uint32_t id = 0;  // derived from the two
    bool operator==(const KeyCombination&) const = default;
};

KeyCombination make_combination(uint32_t modifiers, uint8_t key);
// "Ctrl+Alt+Shift+KeyA" and friends; also "Control", "CmdOrCtrl", "Option" and the case-insensitive
// forms a web-view shell's parser takes.
Result<KeyCombination> parse_shortcut(std::string_view accelerator);

enum class ShortcutState { Pressed, Released };

}  // namespace shell
