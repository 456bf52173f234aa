/*
 * Carries out shortcut, tray and single-instance requests against the shared BackendState,
 * creating the platform pieces on demand and storing them there so they live as long as the state.
 * Callbacks from those pieces are wrapped in run_guarded and do nothing once state.host is null.
 */
#include "shell/gtk/backend_services.h"

#include "shell/gtk/single_instance_socket.h"

namespace shell::gtk {

// The X11 hotkey listener is opened on the first registration; if opening fails nothing is stored,
// so the next call tries again.
Status register_shortcut(BackendState& state, const KeyCombination& combination) {
    if (!state.hotkeys) {
        auto opened = X11Hotkeys::open([&state](const KeyCombination& c, ShortcutState pressed) {
            run_guarded([&] {
                if (state.host) state.host->shortcut(c, pressed);
            });
        });
        if (!opened) return opened.error();
        state.hotkeys = std::move(*opened);
    }
    return state.hotkeys->grab(combination);
}

Status unregister_shortcut(BackendState& state, const KeyCombination& combination) {
    if (!state.hotkeys) return fail("shortcut not registered");
    return state.hotkeys->ungrab(combination);
}

Status create_tray(BackendState& state, TrayOptions options) {
    // A duplicate id is refused before any tray is built; the id is copied first because options
    // is moved into create.
    if (state.trays.count(options.id)) return fail("a tray labelled " + options.id + " exists");
    std::string id = options.id;
    auto tray = GtkTray::create(std::move(options));
    if (!tray) return tray.error();
    state.trays[id] = std::move(*tray);
    return ok();
}

Result<bool> tray_item_checked(BackendState& state, const std::string& tray,
                               const std::string& item) {
    auto it = state.trays.find(tray);
    if (it == state.trays.end()) return fail("tray not found: " + tray);
    return it->second->checked(item);
}

Result<bool> claim_instance(BackendState& state, const std::string& identifier,
                            const std::vector<std::string>& args, const std::string& cwd) {
    auto claim = gtk::claim_single_instance(
        identifier, args, cwd, [&state](std::vector<std::string> handed, std::string dir) {
            run_guarded([&] {
                if (state.host) state.host->second_instance(std::move(handed), std::move(dir));
            });
        });
    if (!claim) return claim.error();
    // Another instance holds the claim: nothing is stored and the data name is left as it was.
    if (!*claim) return false;
    // Keeping the claim in state holds it until the state drops it.
    state.instance_claim = std::move(*claim);
    // The web data of the instance lives under the application's identifier.
    if (!state.context_made && !identifier.empty()) state.data_name = identifier;
    return true;
}

}  // namespace shell::gtk
