/*
 * Declares the stored settings record and the functions that find its file, load, save, parse and
 * serialize it. Parsing returns a shell Result, so malformed bytes fail without producing a
 * Settings.
 */
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "shell/core/app.h"

namespace zandrel {

inline constexpr const char* kDefaultEditHotkey = "Ctrl+Shift+Backquote";

struct Settings {
    bool close_to_tray = true;
    // Empty means no hotkey is stored.
    std::optional<std::string> edit_hotkey;
    // The defaulted comparison covers both fields.
    bool operator==(const Settings&) const = default;
};

std::optional<std::filesystem::path> settings_path(const shell::App& app);
Settings load_settings(const shell::App& app);
void save_settings(const shell::App& app, const Settings& settings);
void save_edit_hotkey(const shell::App& app, const std::optional<std::string>& hotkey);
shell::Result<Settings> parse_settings(std::span<const uint8_t> bytes);
std::string serialize_settings(const Settings& settings);

}  // namespace zandrel
