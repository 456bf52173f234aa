#pragma once
// The tracker: a pass on the 250 ms grid brings the overlay, the shortcut registrations and the
// visibility of "page" in line with the window in front. Between passes it sleeps on its
// desktop connection: a pass runs at the first tick after something it reads may have changed
// (a desktop event, a change of the overlay state), or at the next tick while one of its steps
// still has something to learn.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/desktop.h"
#include "shell/core/shortcut.h"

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
// The next pass cannot wait for an event: something it reads is not known yet.
bool pass_due(const shell::App& app, const TrackerState& state);
// The first tick of the grid that starts at `start` strictly after `now`.
shell::Clock::time_point next_tick(shell::Clock::time_point start, shell::Clock::time_point now);

// Tells the tracker that the overlay state changed; any thread. Nothing before it runs.
void wake_tracker(const shell::App& app);

// The game client by its image path: the last path part is "rustclient.exe", any case.
bool is_game_image(std::string_view path);
// "main" counts as covered when its on-monitor part lies inside the game's frame.
bool is_covered(shell::Rect main, std::optional<shell::Rect> monitor, shell::Rect game);

}  // namespace zandrel
