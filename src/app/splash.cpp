#include "app/splash.h"

#include "app/overlay.h"
#include "app/sites.h"

namespace zandrel {

void close_splash(const shell::App& app) {
    if (auto splash = app.window("splash")) (void)splash->close();
}

void start_after_splash(shell::App app, shell::Status main_ui) {
    if (!main_ui) {
        app.exit(1);
    } else if (!create_overlay_window(app, site_origin(app.config(), "site"))) {
        app.exit(1);
    } else if (auto started = app.spawn_thread([tracker = app] { watch_overlay(tracker); });
               !started) {
        shell::fatal(started.error().message);
    }
    close_splash(app);
}

}  // namespace zandrel
