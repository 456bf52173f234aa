/*
 * Runs the overlay tracker on its own thread. watch_overlay opens a separate desktop connection
 * and publishes it as TrackerWake so wake_tracker can interrupt its wait. It then loops on a grid
 * of kTrackerPeriod ticks until the app ends. Each pass reads the foreground window, may end edit
 * mode, and copies its decisions out of the overlay state under one lock hold. It then acts on
 * them outside the lock: it places, shows or hides the overlay, signals a new game window, syncs
 * shortcut registrations and sets the visibility of "page".
 */
#include "app/overlay_tracker.h"

#include <algorithm>

#include "app/overlay.h"
#include "shell/services/global_shortcut.h"

namespace zandrel {

// The tracker's connection, for those who change what its passes read.
struct TrackerWake {
    std::shared_ptr<shell::Desktop> desktop;
};

namespace {

constexpr std::string_view kGameImage = "rustclient.exe";

// What one pass found under the lock, to be acted on after the lock is released.
struct Decisions {
    bool game_changed = false;
    std::optional<shell::Rect> move_to;
    std::vector<shell::KeyCombination> wanted;
    bool overlay_visible = false;
    shell::NativeWindow overlay = 0;
};

bool game_in_front(shell::Desktop& desktop, std::optional<shell::NativeWindow> foreground) {
    if (!foreground) return false;
    auto pid = desktop.process_id(*foreground);
    if (!pid || *pid == 0) return false;
    auto image = desktop.process_image(*pid);
    return image && is_game_image(*image);
}

Decisions decide(OverlayLock& overlay, shell::Desktop& desktop, bool game,
                 std::optional<shell::NativeWindow> foreground) {
    Decisions out;
    auto state = overlay.lock();
    out.overlay = state->overlay_window;
    if (game) {
        out.game_changed = state->game_window != foreground;
        state->game_window = foreground;
        // The only native call under the lock: the game's client area.
        if (auto client = desktop.client_rect_on_screen(*foreground);
            client && client->width() >= 1 && client->height() >= 1 &&
            state->overlay_rect != *client) {
            state->overlay_rect = *client;
            out.move_to = *client;
        }
        // The edit hotkey comes first and stays wanted while the game is in front; page hotkeys
        // are added only outside edit mode.
        out.wanted.push_back(state->edit_hotkey);
        if (!state->edit_mode) {
            for (const auto& entry : state->hotkeys) out.wanted.push_back(entry.combination);
        }
        out.overlay_visible = true;
    } else if (state->edit_mode) {
        out.wanted.push_back(state->edit_hotkey);
        out.overlay_visible = true;
    }
    return out;
}

void sync_shortcuts(const shell::App& app, TrackerState& tracker,
                    const std::vector<shell::KeyCombination>& wanted) {
    // The comparison is order-sensitive. An unchanged list skips the service entirely, so a
    // refused registration is not retried on every pass.
    if (wanted == tracker.last_wanted) return;
    auto* service = app.service<shell::GlobalShortcut>();
    if (!service) shell::fatal("the global-shortcut service is not set up");
    auto wants = [&](const shell::KeyCombination& c) {
        return std::find(wanted.begin(), wanted.end(), c) != wanted.end();
    };
    std::erase_if(tracker.registered, [&](const shell::KeyCombination& c) {
        if (wants(c)) return false;
        (void)service->unregister_shortcut(c);
        return true;
    });
    for (const auto& c : wanted) {
        if (std::find(tracker.registered.begin(), tracker.registered.end(), c) !=
            tracker.registered.end()) {
            continue;
        }
        // A combination another program holds stays out until the wanted list changes.
        if (service->register_shortcut(c)) tracker.registered.push_back(c);
    }
    tracker.last_wanted = wanted;
}

void sync_page_visibility(const shell::App& app, shell::Desktop& desktop, TrackerState& tracker,
                          bool game, std::optional<shell::NativeWindow> foreground) {
    auto main = app.window("main");
    auto page = app.webview("page");
    if (!main || !page) return;
    if (!tracker.main_window) {
        auto native = main->native();  // answered by the main thread
        if (!native) return;
        tracker.main_window = *native;
    }
    const auto native = *tracker.main_window;

    // A failed is_visible counts as hidden, while a failed is_minimized counts as not minimized.
    auto shown = desktop.is_visible(native);
    // A window that is gone is asked for again on the next pass.
    if (!shown) tracker.main_window.reset();
    bool visible = shown.value_or(false) && !desktop.is_minimized(native).value_or(false);
    // With the game in front, "main" counts as hidden when the game's frame covers its on-monitor
    // part. If either frame is unknown, main stays visible.
    if (visible && game) {
        auto main_frame = desktop.frame_rect(native);
        auto game_frame = desktop.frame_rect(*foreground);
        if (main_frame && game_frame) {
            auto monitor = desktop.nearest_monitor(native);
            visible = !is_covered(*main_frame,
                                  monitor ? std::optional<shell::Rect>(*monitor) : std::nullopt,
                                  *game_frame);
        }
    }
    // set_visible runs only when the result differs from the last pass. The first pass always
    // calls it, because page_visible starts empty.
    if (tracker.page_visible == visible) return;
    tracker.page_visible = visible;
    (void)page->set_visible(visible);
}

}  // namespace

bool is_game_image(std::string_view path) {
    // Both separator kinds are accepted, so "dir\RUSTCLIENT.EXE" and "dir/rustclient.exe" both
    // match. Only ASCII A to Z are folded, since the constant is already lower case.
    const auto slash = path.find_last_of("\\/");
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() != kGameImage.size()) return false;
    return std::equal(name.begin(), name.end(), kGameImage.begin(), [](char a, char b) {
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        return a == b;
    });
}

// Main is first clipped to its monitor, so a part that lies off-screen does not prevent coverage.
// For example, main at 0..1920 on monitor 0..1920 with a game frame at -8..1928 is covered.
bool is_covered(shell::Rect main, std::optional<shell::Rect> monitor, shell::Rect game) {
    if (monitor) {
        main.left = std::max(main.left, monitor->left);
        main.top = std::max(main.top, monitor->top);
        main.right = std::min(main.right, monitor->right);
        main.bottom = std::min(main.bottom, monitor->bottom);
    }
    return game.left <= main.left && game.top <= main.top && game.right >= main.right &&
           game.bottom >= main.bottom;
}

void track_overlay(const shell::App& app, shell::Desktop& desktop, TrackerState& tracker) {
    auto overlay = get_overlay_state(app);
    if (!overlay) return;

    // 1. Is the game in front?
    const auto foreground = desktop.foreground();
    const bool game = game_in_front(desktop, foreground);

    // 2. Another program in front ends edit mode, without giving focus back.
    {
        bool edit_mode = false;
        shell::NativeWindow window = 0;
        {
            auto state = overlay->lock();
            edit_mode = state->edit_mode;
            window = state->overlay_window;
        }
        // The overlay being in front must not end edit mode, since set_edit_mode(on) itself gives
        // the overlay the foreground.
        if (edit_mode && !game && foreground != window) {
            set_edit_mode(app, false, false, &desktop);
        }
    }

    // 3. What this pass wants, under one hold of the lock.
    const auto decided = decide(*overlay, desktop, game, foreground);

    // 4, 5. Place, show or hide the overlay.
    if (decided.move_to) (void)desktop.place_topmost(decided.overlay, decided.move_to);
    const bool shown = desktop.is_visible(decided.overlay).value_or(false);
    if (decided.overlay_visible && !shown) {
        (void)desktop.show_no_activate(decided.overlay);
        (void)desktop.place_topmost(decided.overlay, std::nullopt);
    } else if (!decided.overlay_visible && shown) {
        (void)desktop.hide(decided.overlay);
    }

    // 6. A new game window.
    if (decided.game_changed) send_to_overlay(app, kGameEventScript);

    // 7. Registrations follow the wanted list.
    sync_shortcuts(app, tracker, decided.wanted);

    // 8. "page" is marked invisible while "main" cannot be seen.
    sync_page_visibility(app, desktop, tracker, game, foreground);
}

// True while page_visible or main_window is empty, or while no overlay state exists. In that case
// the loop runs a pass on every tick instead of waiting for an event.
bool pass_due(const shell::App& app, const TrackerState& tracker) {
    // Neither a missing state or window nor the first visibility of "page" raises an event.
    return !tracker.page_visible || !tracker.main_window || !get_overlay_state(app);
}

shell::Clock::time_point next_tick(shell::Clock::time_point start, shell::Clock::time_point now) {
    if (now < start) return start;
    // Rounds the elapsed time down to whole periods and adds one period. With start 0 and now 600
    // ms, 600/250 = 2, giving 750 ms. A now of exactly 500 also gives 750, so the result is
    // strictly after now.
    return start + (now - start) / kTrackerPeriod * kTrackerPeriod + kTrackerPeriod;
}

void wake_tracker(const shell::App& app) {
    if (auto wake = app.try_state<TrackerWake>()) wake->desktop->interrupt();
}

void watch_overlay(shell::App app) {
    std::shared_ptr<shell::Desktop> desktop = app.open_desktop();
    if (!desktop) shell::fatal("no connection to the window system");
    app.manage(std::make_shared<TrackerWake>(TrackerWake{desktop}));
    TrackerState tracker;
    const auto start = app.now();
    auto tick = start + kTrackerPeriod;
    while (!app.ending()) {
        if (!pass_due(app, tracker)) {
            (void)desktop->wait_for_change(std::nullopt);
            if (app.ending()) return;
            // Woken early: the pass keeps to the grid, and never comes sooner than a period
            // after the last one.
            tick = std::max(tick, next_tick(start, app.now()));
        }
        if (const auto now = app.now(); tick > now) {
            // Rounds up to whole milliseconds so the pass never runs before its tick. A false
            // return from sleep ends the thread.
            if (!app.sleep(std::chrono::ceil<std::chrono::milliseconds>(tick - now))) return;
        }
        track_overlay(app, *desktop, tracker);
        // Moves at least one period past the planned tick, and skips ticks already past when a
        // pass ran long.
        tick = std::max(tick + kTrackerPeriod, next_tick(start, app.now()));
    }
}

}  // namespace zandrel
