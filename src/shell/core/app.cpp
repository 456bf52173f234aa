// The application handle: each call forwards to the core, and reaches the back end only
// through the main-thread primitive.

#include "shell/core/app.h"

#include <cstdlib>
#include <future>

#include "shell/core/core.h"
#include "shell/core/handler_wrapping.h"

namespace shell {

using detail::Core;

const nlohmann::json* AppConfig::plugin(const std::string& name) const {
    auto it = plugins.find(name);
    return it == plugins.end() ? nullptr : &it->second;
}

Url local_url(std::string_view path) {
    std::string text = std::string(kLocalScheme) + "://" + std::string(kLocalHost);
    if (!path.starts_with('/')) text += '/';
    text += path;
    auto url = Url::parse(text);
    if (!url) fatal("local address: " + text);
    return *url;
}

// ---------------------------------------------------------------- the main thread

Status App::on_main(const std::function<void(Backend&)>& fn, bool wait) const {
    auto core = core_;
    if (core->backend->is_main_thread()) {
        core->guard([&] { fn(*core->backend); });
        return ok();
    }
    const Error ended{std::string(detail::kLoopEnded)};
    if (!wait) {
        bool posted = core->backend->post([core, fn] { core->guard([&] { fn(*core->backend); }); });
        return posted ? ok() : Status(ended);
    }
    // Held by the task alone: dropped unrun, it still releases the caller.
    struct Waiter {
        std::promise<bool> ran;
        bool answered = false;
        ~Waiter() {
            if (!answered) ran.set_value(false);
        }
    };
    auto waiter = std::make_shared<Waiter>();
    auto future = waiter->ran.get_future();
    bool posted = core->backend->post([core, fn, waiter = std::move(waiter)] {
        core->guard([&] { fn(*core->backend); });
        waiter->answered = true;
        waiter->ran.set_value(true);
    });
    if (!posted || !future.get()) return ended;
    return ok();
}

// ---------------------------------------------------------------- configuration and state

const AppContext& App::context() const {
    return core_->context;
}

const nlohmann::json* App::plugin_config(const std::string& name) const {
    return core_->context.config.plugin(name);
}

std::optional<std::vector<uint8_t>> App::asset(std::string_view key) const {
    return core_->context.assets.get(key);
}

void App::put_state(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(core_->state_mutex);
    core_->states.emplace(type, std::move(value));
}

std::shared_ptr<void> App::get_state(std::type_index type) const {
    std::lock_guard lock(core_->state_mutex);
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second;
}

std::vector<Service*> App::services() const {
    std::vector<Service*> out;
    for (auto& s : core_->services) out.push_back(s.get());
    return out;
}

// ---------------------------------------------------------------- loop and threads

bool App::is_main_thread() const {
    return core_->backend->is_main_thread();
}

bool App::post(Task task) const {
    if (core_->backend->is_main_thread()) {
        core_->guard(task);
        return true;
    }
    return post_later(std::move(task));
}

bool App::post_later(Task task) const {
    auto core = core_;
    return core->backend->post([core, task = std::move(task)] { core->guard(task); });
}

bool App::post_delayed(std::chrono::milliseconds delay, Task task) const {
    auto core = core_;
    return core->backend->post_delayed(delay,
                                       [core, task = std::move(task)] { core->guard(task); });
}

Clock::time_point App::now() const {
    return core_->backend->now();
}
bool App::sleep(std::chrono::milliseconds duration) const {
    return core_->backend->sleep(duration);
}
bool App::ending() const {
    return core_->ending();
}
void App::spawn_task(Task task) const {
    core_->backend->spawn_task(guard_worker(std::move(task)));
}
Status App::spawn_thread(Task body) const {
    return core_->backend->spawn_thread(guard_worker(std::move(body)));
}
void App::exit(int code) const {
    core_->request_exit(code);
}
void App::terminate(int code) const {
    core_->backend->terminate(code);
    std::abort();  // a back end's terminate never returns
}

// ---------------------------------------------------------------- windows and web views

Result<Window> App::build_window(const WindowOptions& asked,
                                 const std::optional<WebViewOptions>& webview) const {
    auto core = core_;
    // A window that names no icon of its own gets the application's.
    WindowOptions options = asked;
    if (!options.icon) options.icon = core->context.default_icon;
    std::optional<WebViewOptions> wrapped;
    if (webview) wrapped = core->wrap(*webview);
    auto status = ask([&](Backend& backend) -> Status {
        if (core->labels.has_window(options.label)) {
            return Error{"a window labelled " + options.label + " already exists"};
        }
        auto built = backend.create_window(options, wrapped);
        if (!built) return built;
        core->labels.add_window(options.label,
                                wrapped ? std::optional(wrapped->label) : std::nullopt);
        App handle(core);
        Window window(core, options.label);
        for (auto& service : core->services) service->window_created(handle, window);
        return ok();
    });
    if (!status) return status.error();
    return Window(core, options.label);
}

std::optional<Window> App::window(const std::string& label) const {
    if (!core_->labels.has_window(label)) return std::nullopt;
    return Window(core_, label);
}

std::optional<WebView> App::webview(const std::string& label) const {
    if (!core_->labels.has_view(label)) return std::nullopt;
    return WebView(core_, label);
}

std::optional<std::pair<Window, WebView>> App::window_with_webview(const std::string& label) const {
    if (!core_->labels.holds_own_view(label)) return std::nullopt;
    return std::make_pair(Window(core_, label), WebView(core_, label));
}

std::vector<Monitor> App::monitors() const {
    std::vector<Monitor> monitors;
    (void)ask([&](Backend& backend) -> Status {
        monitors = backend.monitors();
        return ok();
    });
    return monitors;
}

// ---------------------------------------------------------------- platform

Desktop& App::desktop() const {
    std::call_once(core_->desktop_once,
                   [this] { core_->shared_desktop = core_->backend->open_desktop(); });
    return *core_->shared_desktop;
}

std::shared_ptr<Desktop> App::open_desktop() const {
    std::shared_ptr<Desktop> desktop = core_->backend->open_desktop();
    if (!desktop) return desktop;
    bool ended = false;
    {
        std::lock_guard lock(core_->exit_mutex);
        ended = core_->loop_ended;
        std::erase_if(core_->desktops, [](const auto& weak) { return weak.expired(); });
        if (!ended) core_->desktops.push_back(desktop);
    }
    if (ended) desktop->interrupt();  // too late to be told: its first wait ends at once
    return desktop;
}

Status App::open_url(const std::string& url) const {
    return act([url](Backend& backend) { return backend.open_url(url); });
}

Result<std::filesystem::path> App::config_dir() const {
    auto home = core_->backend->config_home();
    if (!home) return home.error();
    return *home / core_->context.config.identifier;
}

uint16_t App::ui_language() const {
    return core_->backend->ui_language();
}

std::vector<std::string> App::command_line() const {
    return core_->backend->command_line();
}

}  // namespace shell
