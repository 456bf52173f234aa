/*
 * Wires the program into the shell. make_builder registers plugins, the shared Login state, the
 * command table and the setup and window-event handlers. run_program then builds the application
 * context and the app, and runs it. setup_app builds the tray, subscribes to deep-link opens and
 * starts the splash update task. Deep-link payloads arrive as a JSON array of URL strings and
 * reach the sign-in handler only when every entry parses. Start-up failures print to stderr and
 * return the shell's fatal exit code.
 */
#include "app/main.h"

#include <cstdio>

#include "app/commands.h"
#include "app/context.h"
#include "app/login.h"
#include "app/main_window.h"
#include "app/overlay.h"
#include "app/site_views.h"
#include "app/splash.h"
#include "app/tray.h"
#include "app/update.h"
#include "shell/services/deep_link.h"
#include "shell/services/global_shortcut.h"
#include "shell/services/notification.h"
#include "shell/services/opener.h"
#include "shell/services/single_instance.h"
#include "shell/services/window_state.h"
#include "shell/text/json.h"
#include "shell/update/updater.h"
#include "zandrel_assets.h"

namespace zandrel {

// Only the window labelled "main" has its state saved and restored.
bool window_state_filter(const std::string& label) {
    return label == "main";
}

shell::Builder make_builder(std::unique_ptr<shell::Backend> backend) {
    using namespace shell;
    Builder builder(std::move(backend));
    // Login is registered with manage so that app.state<Login>() in the sign-in code finds it.
    builder.plugin(std::make_unique<SingleInstance>(on_second_instance))
        .plugin(std::make_unique<DeepLink>())
        .manage(std::make_shared<Login>())
        .plugin(std::make_unique<WindowStateService>(
            kStateSize | kStatePosition | kStateMaximized | kStateVisible | kStateFullscreen,
            window_state_filter))
        .plugin(std::make_unique<UpdaterService>(updater_service_settings()))
        .plugin(std::make_unique<NotificationService>())
        .plugin(std::make_unique<OpenerService>(false))
        .plugin(std::make_unique<GlobalShortcut>(on_global_shortcut))
        .invoke_handler(dispatch_command)
        .setup(setup_app)
        .on_window_event(on_main_window_event);
    return builder;
}

shell::Status setup_app(shell::App& app) {
    // A failed tray ends setup with its status; nothing after it runs.
    if (auto tray = build_tray(app); !tray) return tray;
    auto* deep_link = app.service<shell::DeepLink>();
    if (!deep_link) shell::fatal("state not managed: deep-link");
    // A weak handle is captured so the callback does not keep the app alive; once the app is gone
    // the URLs are dropped.
    deep_link->on_open_url([weak = shell::WeakApp(app)](const std::string& payload) {
        if (auto app = weak.lock()) on_deep_link_urls(*app, payload);
    });
    (void)create_splash_window(app);  // the update flow copes without it
    // The update flow runs as a task, so setup returns without waiting for it.
    app.spawn_task([app] { run_splash_update(app); });
    return shell::ok();
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd) {
    // A second launch's arguments go to the deep-link service, then the main window is shown.
    if (auto* deep_link = app.service<shell::DeepLink>()) deep_link->handle_cli_arguments(args);
    show_main_window(app);
}

void on_deep_link_urls(const shell::App& app, const std::string& payload) {
    auto json = shell::parse_json(payload);
    // All or nothing: a non-string or unparsable entry drops the whole payload, so
    // handle_deep_link runs only after every URL parsed.
    if (!json || !json->is_array()) return;
    std::vector<shell::Url> urls;
    for (const auto& item : *json) {
        if (!item.is_string()) return;
        auto url = shell::Url::parse(item.get<std::string>());
        if (!url) return;
        urls.push_back(*url);
    }
    for (const auto& url : urls) handle_deep_link(app, url);
}

namespace {

int failed_to_start(const shell::Error& error) {
    std::fprintf(stderr, "Zandrel не запустился: %s\n", error.message.c_str());
    return shell::kFatalExitCode;
}

}  // namespace

int run_program(shell::Result<std::unique_ptr<shell::Backend>> backend) {
    if (!backend) return failed_to_start(backend.error());
    return run_program(std::move(*backend));
}

int run_program(std::unique_ptr<shell::Backend> backend) {
    // The metric is read before the backend is moved into the builder.
    const int32_t icon_metric = backend->icon_metric();
    auto builder = make_builder(std::move(backend));
    std::optional<shell::AppContext> context;
    try {
        // A failed thread start is reported through shell::fatal and caught here as FatalError.
        context = build_context_on_thread(zandrel_assets(), icon_metric);
    } catch (const shell::FatalError& e) {
        // No thread for the context: a stop on the main thread, not an escaped exception.
        std::fprintf(stderr, "%s\n", e.what());
        return shell::kFatalExitCode;
    }
    // build consumes the context; a failure here is reported through failed_to_start.
    auto app = builder.build(std::move(*context));
    if (!app) return failed_to_start(app.error());
    return shell::run(*app);
}

}  // namespace zandrel
