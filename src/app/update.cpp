#include "app/update.h"

#include <algorithm>

#include "app/site_views.h"
#include "app/splash.h"

// What this program file was shipped as ("deb", "run" or empty), recorded at build time.
#ifndef SHELL_BUNDLE_KIND
#define SHELL_BUNDLE_KIND ""
#endif

namespace zandrel {

using namespace std::chrono_literals;

shell::UpdaterServiceSettings updater_service_settings() {
    return {
        .bundle_kind = SHELL_BUNDLE_KIND,
        // The supervisor of a failed install sets it for the program it starts again.
        .skip_update_variable = "ZANDREL_SKIP_UPDATE",
        .install_mode_pointer = "/windows/installMode",
    };
}

shell::Result<shell::Updater> build_updater(const shell::App& app, std::chrono::seconds seconds,
                                            std::chrono::nanoseconds nanoseconds) {
    auto* service = app.service<shell::UpdaterService>();
    if (!service) shell::fatal("state not managed: updater");
    return service->builder(app)
        .timeout(seconds + nanoseconds)
        .client_hook(configure_update_client)
        .build();
}

shell::HttpClientBuilder configure_update_client(shell::HttpClientBuilder builder) {
    return builder.with_connect_timeout(5s + 0ns);
}

namespace {

// Runs a step of an update task; what it throws is one more failure of the update, dropped.
// Only once the event loop has ended does it go on: that is the thread being unwound with the
// process (a back end may end the process that way), not a failure to recover from.
template <class Step>
void dropping_throws(const shell::App& app, Step&& step) {
    try {
        step();
    } catch (...) {
        if (!app.post([] {})) throw;
    }
}

}  // namespace

bool has_app_update(const shell::App& app) {
    bool found = false;
    dropping_throws(app, [&] {
        auto updater = build_updater(app, 10s, 0ns);
        if (!updater) return;
        auto update = updater->check();
        found = update && update->has_value();
    });
    return found;
}

std::optional<double> DownloadProgress::on_chunk(uint64_t length, std::optional<uint64_t> total) {
    downloaded_ += length;
    if (!total || *total == 0) return std::nullopt;
    // A body longer than announced stays a full bar.
    const uint64_t percent = std::min<uint64_t>(downloaded_ * 100 / *total, 100);
    if (percent == last_percent_) return std::nullopt;
    last_percent_ = percent;
    return static_cast<double>(percent) / 100;
}

namespace {

void update_routine(const shell::App& app) {
    if (!has_app_update(app)) return;
    auto updater = build_updater(app, 180s, 0ns);
    if (!updater) return;
    auto update = updater->check();
    if (!update || !update->has_value()) return;
    const auto& texts = splash_texts(app.ui_language());
    const std::string downloading(texts.downloading), installing(texts.installing);

    show_splash_status(app, downloading, 0.0);
    if (auto splash = app.window_with_webview("splash")) {
        (void)splash->first.show();
        (void)splash->first.set_focus();
    }
    DownloadProgress progress;
    auto bytes = (*update)->download([&](size_t length, std::optional<uint64_t> total) {
        if (auto fraction = progress.on_chunk(length, total)) {
            show_splash_status(app, downloading, *fraction);
        }
    });
    if (!bytes) return;
    show_splash_status(app, installing, std::nullopt);
    (void)(*update)->install(*bytes);  // returns only when the installer did not start
}

}  // namespace

void run_update_routine(const shell::App& app) {
    dropping_throws(app, [&] { update_routine(app); });
}

void run_splash_update(shell::App app) {
    run_update_routine(app);
    auto outcome = open_main_ui(app);
    app.post_later([app, outcome] { start_after_splash(app, outcome); });
}

void check_app_update(const shell::App& app, const shell::Responder& responder) {
    responder.resolve(has_app_update(app));
}

void install_app_update(const shell::App& app, const shell::Responder& responder) {
    dropping_throws(app, [&] {
        if (!app.window_with_webview("splash")) (void)create_splash_window(app);
    });
    run_update_routine(app);
    dropping_throws(app, [&] { close_splash(app); });
    responder.resolve(nullptr);
}

}  // namespace zandrel
