// The overlay's commands and the shortcut handler. The overlay lock is held only to copy or
// write fields: never across a window call, a script or set_edit_mode.

#include <algorithm>

#include "app/overlay.h"
#include "app/overlay_tracker.h"
#include "app/settings.h"

namespace zandrel {
namespace {

bool holds(const std::vector<PageHotkey>& hotkeys, const shell::KeyCombination& combination) {
    return std::any_of(hotkeys.begin(), hotkeys.end(),
                       [&](const PageHotkey& entry) { return entry.combination == combination; });
}

}  // namespace

std::string edit_event_script(bool on) {
    return std::string("window.dispatchEvent(new CustomEvent('zandrel:edit', { detail: ") +
           (on ? "true" : "false") + " }))";
}

std::string hotkey_event_script(int64_t id) {
    return "window.dispatchEvent(new CustomEvent('zandrel:hotkey', { detail: { id: " +
           std::to_string(id) + " } }))";
}

void send_to_overlay(const shell::App& app, const std::string& script) {
    if (auto overlay = app.window_with_webview(kOverlayLabel)) (void)overlay->second.eval(script);
}

// Validation runs in two stages. First check_page_hotkeys tests the texts against the saved edit
// hotkey. Then each text is parsed and compared with the edit hotkey in the live state, which
// set_edit_hotkey may have changed since the file was read. Nothing is stored unless every hotkey
// passes, so a failure keeps the previous list.
shell::Status set_hotkeys(shell::App& app, const std::vector<Hotkey>& hotkeys) {
    const std::string edit_text = load_settings(app).edit_hotkey.value_or(kDefaultEditHotkey);
    std::vector<std::string> texts;
    texts.reserve(hotkeys.size());
    for (const auto& hotkey : hotkeys) texts.push_back(hotkey.accelerator);
    if (auto checked = check_page_hotkeys(texts, edit_text); !checked) return checked;

    auto overlay = get_overlay_state(app);
    if (!overlay) return shell::ok();  // unreachable: the overlay page exists only with its state
    // The value is copied out and the lock released at once, so parsing runs without holding it.
    const auto edit_hotkey = overlay->lock()->edit_hotkey;

    std::vector<PageHotkey> parsed;
    parsed.reserve(hotkeys.size());
    for (const auto& hotkey : hotkeys) {
        auto combination = shell::parse_shortcut(hotkey.accelerator);
        if (!combination) return combination.error();
        // A combination equal to the edit hotkey, or to one earlier in this list, fails the whole
        // call. Two entries with the same keys but different ids give "duplicate hotkey".
        if (*combination == edit_hotkey || holds(parsed, *combination)) {
            return shell::fail("duplicate hotkey");
        }
        parsed.push_back({*combination, hotkey.id});
    }
    overlay->lock()->hotkeys = std::move(parsed);
    // The tracker registers global shortcuts from the new list on its next pass.
    wake_tracker(app);
    return shell::ok();
}

void set_edit_mode(const shell::App& app, bool on, bool restore_focus, shell::Desktop* desktop) {
    auto overlay = get_overlay_state(app);
    if (!overlay) return;
    shell::NativeWindow window = 0;
    std::optional<shell::NativeWindow> game;
    {
        auto state = overlay->lock();
        // Asking for the current mode returns before waking the tracker or touching the window, so
        // repeated calls change nothing.
        if (state->edit_mode == on) return;
        state->edit_mode = on;
        window = state->overlay_window;
        game = state->game_window;
    }
    wake_tracker(app);

    // The tracker passes its own connection here; other callers use the shared one.
    auto& native = desktop ? *desktop : app.desktop();
    (void)native.set_click_through(window, !on);
    // Entering edit mode shows the overlay without activating it, raises it, then gives it the
    // foreground. Leaving edit mode returns focus to the game only when asked and when a game
    // window is known.
    if (on) {
        (void)native.show_no_activate(window);
        (void)native.place_topmost(window, std::nullopt);
        (void)native.set_foreground(window);
    } else if (restore_focus && game) {
        (void)native.set_foreground(*game);
    }
    send_to_overlay(app, edit_event_script(on));
}

shell::Status set_edit_hotkey(shell::App& app, const std::optional<std::string>& accelerator) {
    const std::string text = accelerator.value_or(kDefaultEditHotkey);
    if (!is_hotkey_allowed(text)) return shell::fail("hotkey not allowed");
    auto combination = shell::parse_shortcut(text);
    if (!combination) return combination.error();

    // Before the overlay exists the choice is only saved: the overlay reads it when made.
    if (auto overlay = get_overlay_state(app)) {
        auto state = overlay->lock();
        // The duplicate check and the write happen under one hold of the lock.
        if (holds(state->hotkeys, *combination)) return shell::fail("duplicate hotkey");
        state->edit_hotkey = *combination;
    }
    wake_tracker(app);
    // The default is saved as null, so the file keeps no hotkey text when the default is chosen.
    save_edit_hotkey(app,
                     text == kDefaultEditHotkey ? std::nullopt : std::optional<std::string>(text));
    return shell::ok();
}

void on_global_shortcut(shell::App& app, const shell::KeyCombination& combination,
                        shell::ShortcutState state) {
    if (state == shell::ShortcutState::Released) return;
    auto overlay = get_overlay_state(app);
    if (!overlay) return;

    std::optional<bool> edit_mode;
    std::optional<int64_t> id;
    {
        auto locked = overlay->lock();
        // The edit hotkey takes priority over page hotkeys. The current mode is only copied here,
        // and the toggle happens after the lock is released, because set_edit_mode takes the lock
        // itself.
        if (combination == locked->edit_hotkey) {
            edit_mode = locked->edit_mode;
        } else {
            for (const auto& entry : locked->hotkeys) {
                if (entry.combination == combination) {
                    id = entry.id;
                    break;
                }
            }
        }
    }
    if (edit_mode) {
        set_edit_mode(app, !*edit_mode, true);
    } else if (id) {
        send_to_overlay(app, hotkey_event_script(*id));
    }
}

}  // namespace zandrel
