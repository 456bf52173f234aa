#pragma once
// Page-defined hotkeys: the JSON record, the accelerator rule and the list test.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/ipc.h"
#include "shell/core/result.h"

namespace zandrel {

inline constexpr size_t kMaxPageHotkeys = 12;

struct Hotkey {
    std::string accelerator;
    int64_t id = 0;
    bool operator==(const Hotkey&) const = default;
};

// Readers over an already parsed JSON value; failures are the JSON reader's messages.
shell::Result<std::vector<Hotkey>> read_hotkey_list(const shell::Json& value);
shell::Result<Hotkey> read_hotkey(const shell::Json& value);
shell::Result<Hotkey> read_hotkey_object(const shell::Json& object);
std::string hotkey_type_name();

// A purely textual test of the accelerator vocabulary the program accepts.
bool is_hotkey_allowed(std::string_view accelerator);

// "too many hotkeys", "hotkey not allowed" or "duplicate hotkey"; the first offender decides.
shell::Status check_page_hotkeys(const std::vector<std::string>& accelerators,
                                 std::string_view edit_accelerator);

// The expected-kind text for a signed 64-bit integer.
inline constexpr std::string_view kExpectedI64 = "i64";

}  // namespace zandrel
