#include "shell/services/tray.h"

#include <future>

namespace shell {

Status create_tray(const App& app, TrayOptions options) {
    auto& backend = app.backend();
    if (!backend.is_main_thread()) return Error{"the tray is made on the main thread"};
    // Handlers run from the back end's own callbacks: a fatal error there stops the program.
    auto guarded = [app](auto fn) {
        return [app, fn](const auto& arg) { app.post([fn, arg] { fn(arg); }); };
    };
    if (options.on_menu) options.on_menu = guarded(options.on_menu);
    if (options.on_icon) options.on_icon = guarded(options.on_icon);
    return backend.create_tray(std::move(options));
}

Result<bool> tray_item_checked(const App& app, const std::string& tray, const std::string& item) {
    return app.backend().tray_item_checked(tray, item);
}

}  // namespace shell
