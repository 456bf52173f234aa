#include "shell/services/tray.h"

namespace shell {

Status create_tray(const App& app, TrayOptions options) {
    if (!app.is_main_thread()) return Error{"the tray is made on the main thread"};
    // Handlers run from the back end's own callbacks: a fatal error there stops the program.
    // The back end keeps them for the tray's life, so they hold no strong handle.
    auto guarded = [weak = WeakApp(app)](auto fn) {
        return [weak, fn](const auto& arg) {
            if (auto app = weak.lock()) app->post([fn, arg] { fn(arg); });
        };
    };
    if (options.on_menu) options.on_menu = guarded(options.on_menu);
    if (options.on_icon) options.on_icon = guarded(options.on_icon);
    return app.ask([&](Backend& backend) { return backend.create_tray(std::move(options)); });
}

Result<bool> tray_item_checked(const App& app, const std::string& tray, const std::string& item) {
    return app.ask([&](Backend& backend) { return backend.tray_item_checked(tray, item); });
}

}  // namespace shell
