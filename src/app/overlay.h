#pragma once
// The overlay window over the game client, its shared state, its commands and the shortcut
// handler. The tracker that follows the game is in overlay_tracker.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hotkeys.h"
#include "shell/core/app.h"
#include "shell/core/desktop.h"
#include "shell/core/shortcut.h"

namespace zandrel {

inline constexpr const char* kOverlayLabel = "overlay";
inline constexpr const char* kOverlayPoisoned = "состояние оверлея";

struct PageHotkey {
    shell::KeyCombination combination;
    int64_t id = 0;
    bool operator==(const PageHotkey&) const = default;
};

struct OverlayState {
    std::optional<shell::NativeWindow> game_window;
    std::vector<PageHotkey> hotkeys;
    shell::NativeWindow overlay_window = 0;
    std::optional<shell::Rect> overlay_rect;
    shell::KeyCombination edit_hotkey;
    bool edit_mode = false;
};

using OverlayLock = shell::Guarded<OverlayState>;

// None before the overlay window exists.
std::shared_ptr<OverlayLock> get_overlay_state(const shell::App& app);

// Builds "overlay" hidden at the site's "/overlay", makes it click-through and stores the
// overlay state.
shell::Status create_overlay_window(shell::App& app, const std::string& site);
// The overlay web view stays on the site's overlay page.
bool guard_overlay_navigation(const shell::Url& site, const shell::Url& target);
// The edit hotkey from the saved text; the default when it is refused or does not parse.
shell::KeyCombination choose_edit_hotkey(const std::optional<std::string>& saved);

// --- commands and the shortcut handler (main thread; set_edit_mode also from the tracker)
shell::Status set_hotkeys(shell::App& app, const std::vector<Hotkey>& hotkeys);
// `desktop`: the caller's own connection; the shared one when null.
void set_edit_mode(const shell::App& app, bool on, bool restore_focus,
                   shell::Desktop* desktop = nullptr);
shell::Status set_edit_hotkey(shell::App& app, const std::optional<std::string>& accelerator);
void on_global_shortcut(shell::App& app, const shell::KeyCombination& combination,
                        shell::ShortcutState state);

// Page events.
std::string edit_event_script(bool on);
std::string hotkey_event_script(int64_t id);
inline constexpr const char* kGameEventScript =
    "window.dispatchEvent(new CustomEvent('zandrel:game'))";
// Evaluates a script in the overlay page when the window exists; errors are dropped.
void send_to_overlay(const shell::App& app, const std::string& script);

// The tracker thread's body; never returns.
void watch_overlay(shell::App app);

}  // namespace zandrel
