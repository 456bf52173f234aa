/*
 * Creates the hidden, transparent, always-on-top overlay window and stores its shared state. It
 * also holds the rules for the overlay's navigation and its edit hotkey. State is registered with
 * app.manage only after the window, its native handle and its styles are in place, so
 * get_overlay_state returns nothing until create_overlay_window has succeeded. A failure before
 * that point returns the error with no state stored.
 */
#include "app/overlay.h"

#include "app/settings.h"
#include "app/site_views.h"

namespace zandrel {

std::shared_ptr<OverlayLock> get_overlay_state(const shell::App& app) {
    return app.try_state<OverlayLock>();
}

bool guard_overlay_navigation(const shell::Url& site, const shell::Url& target) {
    // The origin is checked first. A matching path on another origin is refused, and so is any
    // other path on the site, so links inside the overlay page lead nowhere.
    if (!target.origin().same_origin(site.origin())) return false;
    const auto path = target.path();
    return path == "/overlay" || path == "/ru/overlay" || path == "/en/overlay";
}

shell::KeyCombination choose_edit_hotkey(const std::optional<std::string>& saved) {
    const std::string text = saved.value_or(kDefaultEditHotkey);
    // The saved text must pass both the allow check and the parse. The default itself is not run
    // through is_hotkey_allowed, and a default that fails to parse stops the program.
    if (is_hotkey_allowed(text)) {
        if (auto combination = shell::parse_shortcut(text)) return *combination;
    }
    auto fallback = shell::parse_shortcut(kDefaultEditHotkey);
    if (!fallback) shell::fatal("сочетание правки");
    return *fallback;
}

shell::Status create_overlay_window(shell::App& app, const std::string& site) {
    auto address = shell::Url::parse(site + "/overlay");
    if (!address) shell::fatal("адрес оверлея");
    auto site_url = shell::Url::parse(site);
    if (!site_url) shell::fatal("адрес сайта");

    shell::WindowOptions window;
    window.label = kOverlayLabel;
    window.title = "Zandrel";
    window.transparent = true;
    window.decorations = false;
    window.always_on_top = true;
    window.skip_taskbar = true;
    window.shadow = false;
    window.resizable = false;
    window.visible = false;
    window.focused = false;

    shell::WebViewOptions view;
    view.label = kOverlayLabel;
    view.url = *address;
    view.transparent = true;
    view.focused = false;
    view.hardware_acceleration = false;
    view.init_scripts = {kContextMenuBlocker};
    view.on_navigation = [site = *site_url](const shell::Url& target) {
        return guard_overlay_navigation(site, target);
    };

    auto built = app.build_window(window, view);
    if (!built) return built.error();
    auto native = built->native();
    if (!native) return native.error();

    // Never framed or activated, and click-through until edit mode.
    auto& desktop = app.desktop();
    (void)desktop.set_overlay_style(*native);
    (void)desktop.set_click_through(*native, true);

    OverlayState state;
    state.overlay_window = *native;
    state.edit_hotkey = choose_edit_hotkey(load_settings(app).edit_hotkey);
    app.manage(std::make_shared<OverlayLock>(std::move(state), kOverlayPoisoned));
    return shell::ok();
}

}  // namespace zandrel
