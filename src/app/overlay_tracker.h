#pragma once
// The tracker: one pass every 250 ms brings the overlay, the shortcut registrations and the
// visibility of "page" in line with the window in front.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/desktop.h"
#include "shell/shortcut.h"

namespace zandrel {

inline constexpr std::chrono::milliseconds kTrackerPeriod{250};

// Kept by the tracker thread alone from one pass to the next.
struct TrackerState {
    std::vector<shell::KeyCombination> last_wanted;
    std::vector<shell::KeyCombination> registered;  // registration order
    std::optional<bool> page_visible;
    // "main"'s native window, asked of the main thread once instead of every pass.
    std::optional<shell::NativeWindow> main_window;
};

// One pass. `desktop` is the tracker's own connection; everything else is posted.
void track_overlay(const shell::App& app, shell::Desktop& desktop, TrackerState& state);

// The game client by its image path: the last path part is "rustclient.exe", any case.
bool is_game_image(std::string_view path);
// "main" counts as covered when its on-monitor part lies inside the game's frame.
bool is_covered(shell::Rect main, std::optional<shell::Rect> monitor, shell::Rect game);

}  // namespace zandrel
