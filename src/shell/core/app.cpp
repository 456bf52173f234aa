/*
 * Implements the application handle over a shared Core that is also the back end's host.
 * Builder::build moves the registrations into Core, attaches it, initialises the services in order
 * and opens the display. run enters the loop, has start call the setup hook, then calls finish for
 * the exit hooks. Window, WebView and App methods keep a shared_ptr to Core and send back-end work
 * to the main thread through ask, which waits for the answer, or act, which queues without
 * waiting; label lookups read LabelIndex instead. Page calls pass the grant table, then go to the
 * window commands, a service or the command handler.
 */
#include "shell/core/app.h"

#include <cstdio>
#include <future>
#include <iostream>

#include "shell/services/global_shortcut.h"
#include "shell/services/single_instance.h"

namespace shell {

namespace detail {

// The labels of the live windows and their web views. The main thread writes it as windows
// are built and destroyed; any thread reads it, so lookups never touch the back end.
class LabelIndex {
  public:
    // A window built with its own web view indexes that view under the window's label; own_view
    // marks it so that holds_own_view can recognise it later.
    void add_window(const std::string& window, const std::optional<std::string>& own_view) {
        std::lock_guard lock(mutex_);
        auto& entry = windows_[window];
        entry.own_view = own_view.has_value();
        if (own_view) add_view_locked(window, *own_view);
    }
    void add_child(const std::string& window, const std::string& view) {
        std::lock_guard lock(mutex_);
        add_view_locked(window, view);
    }
    // Also drops the window's web views from the view map, so no view lookup outlives its window;
    // an unknown label is ignored.
    void remove_window(const std::string& window) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        for (const auto& view : it->second.views) views_.erase(view);
        windows_.erase(it);
    }
    bool has_window(const std::string& window) const {
        std::lock_guard lock(mutex_);
        return windows_.contains(window);
    }
    bool has_view(const std::string& view) const {
        std::lock_guard lock(mutex_);
        return views_.contains(view);
    }
    // A window built with its own web view of the same label.
    bool holds_own_view(const std::string& label) const {
        // Exactly one view with the window's own label is required, so a window that has since
        // gained a child web view no longer counts.
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it != windows_.end() && it->second.own_view && it->second.views.size() == 1 &&
               it->second.views.front() == label;
    }

  private:
    struct Entry {
        std::vector<std::string> views;
        bool own_view = false;
    };
    // The caller holds mutex_. operator[] creates an entry when the window is not indexed yet,
    // with own_view left false.
    void add_view_locked(const std::string& window, const std::string& view) {
        windows_[window].views.push_back(view);
        views_[view] = window;
    }
    mutable std::mutex mutex_;
    std::map<std::string, Entry> windows_;
    std::map<std::string, std::string> views_;  // web view -> its window
};

// Shared by every handle. states is guarded by state_mutex, exit_code and finished by exit_mutex,
// and shared_desktop is filled once through desktop_once.
struct Core : BackendHost, std::enable_shared_from_this<Core> {
    std::unique_ptr<Backend> backend;
    AppContext context;
    std::vector<std::unique_ptr<Service>> services;
    mutable std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler commands;
    SetupHandler setup;
    std::vector<WindowEventHandler> window_handlers;
    LabelIndex labels;
    std::once_flag desktop_once;
    std::unique_ptr<Desktop> shared_desktop;
    std::mutex exit_mutex;
    int exit_code = 0;
    bool finished = false;

    App app() { return App(shared_from_this()); }

    // A fatal error on the main thread stops the program.
    void guard(const std::function<void()>& fn) {
        // Only FatalError is caught; after printing it, the process ends with kFatalExitCode,
        // while other exceptions pass on to the caller.
        try {
            fn();
        } catch (const FatalError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::fflush(stderr);
            backend->terminate(kFatalExitCode);
        }
    }

    // Runs fn on the main thread and waits for its answer.
    template <class R>
    Result<R> ask(std::function<Result<R>()> fn) {
        // On the main thread fn runs inline, because posting and then waiting on the future there
        // would block the very thread that must run it.
        if (backend->is_main_thread()) return fn();
        auto promise = std::make_shared<std::promise<Result<R>>>();
        auto future = promise->get_future();
        // The promise is shared so that it lives on in the posted closure; a FatalError from fn
        // becomes this caller's error instead of ending the program.
        bool posted = backend->post([promise, fn] {
            try {
                promise->set_value(fn());
            } catch (const FatalError& e) {
                promise->set_value(Error{e.what()});
            }
        });
        // Once the loop no longer accepts work, the caller gets this error without waiting.
        if (!posted) return Error{"the event loop has ended"};
        return future.get();
    }

    // Runs fn on the main thread; off it, queued without waiting.
    Status act(std::function<Status()> fn) {
        // On the main thread fn's own status is returned. From elsewhere the status only says the
        // work was queued: fn's result is dropped, and a fatal error in it ends the program
        // through guard.
        if (backend->is_main_thread()) return fn();
        // The closure holds a shared Core, so Core stays alive until the queued work has run.
        auto self = shared_from_this();
        if (!backend->post([self, fn] { self->guard([&] { (void)fn(); }); })) {
            return Error{"the event loop has ended"};
        }
        return ok();
    }

    void window_event(const std::string& label, WindowEvent& event) override {
        // Gone for every thread before any handler hears of it.
        if (std::holds_alternative<event::Destroyed>(event)) labels.remove_window(label);
        // Window handlers registered with the builder run first, in order, and then every service
        // sees the event.
        guard([&] {
            Window window(shared_from_this(), label);
            for (auto& handler : window_handlers) handler(window, event);
            App handle = app();
            for (auto& service : services) service->window_event(handle, window, event);
        });
    }

    void invoke(IpcCall call) override {
        guard([&] { dispatch(std::move(call)); });
    }

    // The permission check comes before routing, so a call that is not granted is refused as "not
    // allowed by ACL" even when no command of that name exists.
    void dispatch(IpcCall call) {
        if (auto allowed = context.grants.check(call.command, call.window_label, call.webview_label,
                                                call.origin);
            !allowed) {
            call.responder.reject(allowed.error().message);
            return;
        }
        // The body is moved into the request, so call.body is not read after this point.
        InvokeRequest request{call.command,      std::move(call.body),
                              call.window_label, call.webview_label,
                              call.responder,    std::make_shared<App>(app())};
        const std::string not_found = "Command " + call.command + " not found";
        static constexpr std::string_view kPlugin = "plugin:";
        // Keys have the form "plugin:<name>|<command>": "plugin:window|close" gives plugin
        // "window" and command "close", and a key with no bar is not found.
        if (call.command.starts_with(kPlugin)) {
            auto bar = call.command.find('|');
            if (bar == std::string::npos) {
                call.responder.reject(not_found);
                return;
            }
            std::string plugin = call.command.substr(kPlugin.size(), bar - kPlugin.size());
            std::string command = call.command.substr(bar + 1);
            // The window plugin is handled here and acts on the window the call came from, not on
            // any label in the body.
            if (plugin == "window") {
                if (!window_command(call.window_label, command, call.responder)) {
                    call.responder.reject(not_found);
                }
                return;
            }
            App handle = app();
            // Services are tried in registration order; the first one with the plugin's name that
            // accepts the command ends the search.
            for (auto& service : services) {
                if (service->name() == plugin && service->command(handle, command, request)) return;
            }
            call.responder.reject(not_found);
            return;
        }
        // Anything without the plugin prefix goes to the program's handler; no handler, or one
        // that returns false, means not found.
        if (!commands || !commands(request)) call.responder.reject(not_found);
    }

    // Returns false only for an unknown command, leaving the not-found answer to dispatch; a known
    // command is answered here with null or its error. A close that resolves was only queued.
    bool window_command(const std::string& label, const std::string& command,
                        const Responder& responder) {
        Window window(shared_from_this(), label);
        Status status = ok();
        if (command == "close") {
            status = window.close();
        } else if (command == "minimize") {
            status = window.minimize();
        } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
            status = window.toggle_maximize();
        } else if (command == "start_dragging") {
            status = backend->start_dragging(label);
        } else {
            return false;
        }
        if (status) {
            responder.resolve(nullptr);
        } else {
            responder.reject(status.error().message);
        }
        return true;
    }

    void shortcut(const KeyCombination& combination, ShortcutState state) override;

    // The arguments are delivered only when a SingleInstance service is registered; otherwise they
    // are dropped.
    void second_instance(std::vector<std::string> args, std::string cwd) override {
        guard([&] {
            App handle = app();
            if (auto* single = handle.service<SingleInstance>()) {
                single->deliver(handle, std::move(args), std::move(cwd));
            }
        });
    }

    // Runs the exit hooks at most once: run calls it after the loop, and request_exit calls it
    // when the loop is gone. Any later call just returns the stored code.
    int finish() override {
        {
            std::lock_guard lock(exit_mutex);
            if (finished) return exit_code;
            finished = true;
        }
        App handle = app();
        for (auto& service : services) {
            // A hook that throws std::exception is logged with the service's name, and the
            // remaining services still see the exit.
            try {
                service->exiting(handle);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", service->name().c_str(), e.what());
            }
        }
        return exit_code;
    }

    // Each call overwrites the stored code. When quit cannot be posted because the loop no longer
    // takes work, the exit hooks run here on the calling thread and the process ends with code.
    void request_exit(int code) {
        {
            std::lock_guard lock(exit_mutex);
            exit_code = code;
        }
        auto self = shared_from_this();
        if (!backend->post([self] { self->backend->quit(); })) {
            finish();
            backend->terminate(code);
        }
    }

    // App callbacks reach the back end through these wrappers, so a fatal error raised in
    // one stops the program the same way wherever the back end calls it from.
    WebViewOptions wrap(WebViewOptions options) {
        // Service page scripts follow the caller's own init scripts, in service order; a service
        // returning an empty script adds nothing.
        for (auto& service : services) {
            if (auto script = service->page_script(); !script.empty()) {
                options.init_scripts.push_back(std::move(script));
            }
        }
        if (options.on_navigation) {
            // The wrapper routes a fatal error in the program's callback through guard; allow
            // starts false and changes only through the callback's own answer.
            options.on_navigation = [this,
                                     inner = std::move(options.on_navigation)](const Url& url) {
                bool allow = false;
                guard([&] { allow = inner(url); });
                return allow;
            };
        }
        if (options.on_new_window) {
            options.on_new_window = [this, inner = std::move(options.on_new_window)](
                                        const Url& url, const WindowFeatures& features) {
                // The answer is DenyWindow unless the program's callback gives another.
                NewWindowAnswer answer = DenyWindow{};
                guard([&] { answer = inner(url, features); });
                return answer;
            };
        }
        return options;
    }
};

}  // namespace detail

using detail::Core;

// ---------------------------------------------------------------- Responder and requests

Responder::Responder(Send send) : state_(std::make_shared<State>()) {
    state_->send = std::move(send);
}

void Responder::resolve(const Json& value) const {
    // exchange marks the call answered atomically, so only the first resolve or reject, from any
    // thread, sends; with no send function the call is still marked answered.
    if (!state_->answered.exchange(true) && state_->send) state_->send(true, value);
}

void Responder::reject(const Json& value) const {
    if (!state_->answered.exchange(true) && state_->send) state_->send(false, value);
}

bool Responder::answered() const {
    return state_->answered.load();
}

// Gives null for a byte body, for a JSON body that is not an object, or for a missing key.
const Json* InvokeRequest::argument(const std::string& key) const {
    const auto* json = std::get_if<Json>(&body);
    if (!json || !json->is_object()) return nullptr;
    auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
}

const nlohmann::json* AppConfig::plugin(const std::string& name) const {
    auto it = plugins.find(name);
    return it == plugins.end() ? nullptr : &it->second;
}

// Joins the local scheme and host with path and adds the leading slash when it is missing, so
// "index.html" and "/index.html" give the same address. A text that does not parse is fatal.
Url local_url(std::string_view path) {
    std::string text = std::string(kLocalScheme) + "://" + std::string(kLocalHost);
    if (!path.starts_with('/')) text += '/';
    text += path;
    auto url = Url::parse(text);
    if (!url) fatal("local address: " + text);
    return *url;
}

// ---------------------------------------------------------------- guards

namespace {

// Work off the main thread: a fatal error ends only that task or thread.
Task guard_worker(Task task) {
    // Unlike Core::guard, this prints without terminating the process; exceptions other than
    // FatalError still escape the task.
    return [task = std::move(task)] {
        try {
            task();
        } catch (const FatalError& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    };
}

}  // namespace

// Reaches only a registered GlobalShortcut service; without one, the shortcut is ignored.
void Core::shortcut(const KeyCombination& combination, ShortcutState state) {
    guard([&] {
        App handle = app();
        if (auto* shortcuts = handle.service<GlobalShortcut>()) {
            shortcuts->dispatch(handle, combination, state);
        }
    });
}

// ---------------------------------------------------------------- WebView

Result<std::string> WebView::url() const {
    // core and label are copied into the closure so the work does not depend on this WebView
    // object; url uses ask because the caller needs the answer.
    auto core = core_;
    auto label = label_;
    return core->ask<std::string>([core, label] { return core->backend->webview_url(label); });
}

Status WebView::navigate(const Url& url) const {
    auto core = core_;
    auto label = label_;
    // From another thread this only reports that the navigation was queued; a back-end failure is
    // not returned.
    return core->act([core, label, url] { return core->backend->navigate(label, url); });
}

Status WebView::eval(const std::string& script) const {
    auto core = core_;
    auto label = label_;
    return core->act([core, label, script] { return core->backend->eval(label, script); });
}

Status WebView::set_bounds(PhysicalRect bounds) const {
    auto core = core_;
    auto label = label_;
    return core->act(
        [core, label, bounds] { return core->backend->set_webview_bounds(label, bounds); });
}

Status WebView::set_visible(bool visible) const {
    auto core = core_;
    auto label = label_;
    return core->act(
        [core, label, visible] { return core->backend->set_webview_visible(label, visible); });
}

// ---------------------------------------------------------------- Window

App Window::app() const {
    return App(core_);
}

// Body of a question method: call is pasted after backend->, so SHELL_ASK(bool,
// is_maximized(label)) asks backend->is_maximized(label) on the main thread and waits for it.
#define SHELL_ASK(type, call) \
    auto core = core_;        \
    auto label = label_;      \
    return core->ask<type>([core, label]() -> Result<type> { return core->backend->call; })

// Body of an action method, with the same pasting as SHELL_ASK, carried out through act without
// waiting.
#define SHELL_ACT(call)  \
    auto core = core_;   \
    auto label = label_; \
    return core->act([core, label]() -> Status { return core->backend->call; })

Result<PhysicalSize> Window::inner_size() const {
    SHELL_ASK(PhysicalSize, inner_size(label));
}
Result<PhysicalPosition> Window::outer_position() const {
    SHELL_ASK(PhysicalPosition, outer_position(label));
}
Result<double> Window::scale_factor() const {
    SHELL_ASK(double, scale_factor(label));
}
Result<bool> Window::is_maximized() const {
    SHELL_ASK(bool, is_maximized(label));
}
Result<bool> Window::is_visible() const {
    SHELL_ASK(bool, is_visible(label));
}
Result<NativeWindow> Window::native() const {
    SHELL_ASK(NativeWindow, native_window(label));
}
Status Window::minimize() const {
    SHELL_ACT(minimize(label));
}
Status Window::unminimize() const {
    SHELL_ACT(unminimize(label));
}
Status Window::show() const {
    SHELL_ACT(show(label));
}
Status Window::hide() const {
    SHELL_ACT(hide(label));
}
Status Window::set_focus() const {
    SHELL_ACT(set_focus(label));
}

Status Window::toggle_maximize() const {
    auto core = core_;
    auto label = label_;
    // value_or(false) treats a failed fullscreen query as not fullscreen, so the maximize toggle
    // still runs.
    return core->act([core, label]() -> Status {
        // From full screen the button and the double click lead back to the window as it was.
        if (core->backend->is_fullscreen(label).value_or(false)) {
            return core->backend->set_fullscreen(label, false);
        }
        // The read and the flip happen in one main-thread task, so no other queued work runs
        // between them.
        auto maximized = core->backend->is_maximized(label);
        if (!maximized) return maximized.error();
        return core->backend->set_maximized(label, !*maximized);
    });
}

Status Window::close() const {
    auto core = core_;
    auto label = label_;
    // The index check answers an unknown label at once from any thread. The close itself is always
    // posted, even from the main thread, and its back-end error is dropped.
    if (!core->labels.has_window(label)) return Error{"window not found: " + label};
    if (!core->backend->post(
            [core, label] { core->guard([&] { (void)core->backend->close(label); }); })) {
        return Error{"the event loop has ended"};
    }
    return ok();
}

#undef SHELL_ASK
#undef SHELL_ACT

Result<WebView> Window::add_child(const WebViewOptions& options, LogicalPosition position,
                                  LogicalSize size) const {
    auto core = core_;
    auto label = label_;
    // The options are wrapped on the calling thread; the child label joins the index only after
    // the back end has added the view.
    auto wrapped = core->wrap(options);
    auto status = core->ask<Ok>([core, label, wrapped, position, size]() -> Status {
        auto added = core->backend->add_child_webview(label, wrapped, position, size);
        if (added) core->labels.add_child(label, wrapped.label);
        return added;
    });
    if (!status) return status.error();
    return WebView(core, options.label);
}

// ---------------------------------------------------------------- App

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
    // emplace keeps the first value, so managing the same type again leaves the earlier state in
    // place.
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

bool App::is_main_thread() const {
    return core_->backend->is_main_thread();
}

bool App::post(Task task) const {
    // On the main thread, the task has already run by the time this returns true.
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
void App::sleep(std::chrono::milliseconds duration) const {
    core_->backend->sleep(duration);
}
void App::spawn_task(Task task) const {
    // Worker tasks and threads are wrapped by guard_worker, so their fatal errors are printed
    // rather than ending the program.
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
    std::abort();  // not reached; the compiler does not take noreturn through a virtual call
}

Result<Window> App::build_window(const WindowOptions& asked,
                                 const std::optional<WebViewOptions>& webview) const {
    auto core = core_;
    // A window that names no icon of its own gets the application's.
    WindowOptions options = asked;
    if (!options.icon) options.icon = core->context.default_icon;
    std::optional<WebViewOptions> wrapped;
    if (webview) wrapped = core->wrap(*webview);
    auto status = core->ask<Ok>([core, options, wrapped]() -> Status {
        // The duplicate check and the creation share one main-thread task, so two threads building
        // the same label cannot both pass it.
        if (core->labels.has_window(options.label)) {
            return Error{"a window labelled " + options.label + " already exists"};
        }
        auto built = core->backend->create_window(options, wrapped);
        if (!built) return built;
        // The window joins the index before the window_created hooks run, so services can already
        // find it by label.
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
    // Lookups answer from the index without waiting; the window may still close right after.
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
    auto core = core_;
    auto result = core->ask<std::vector<Monitor>>(
        [core]() -> Result<std::vector<Monitor>> { return core->backend->monitors(); });
    // A failure of the back end shows up as an empty list.
    return result ? *result : std::vector<Monitor>{};
}

Desktop& App::desktop() const {
    // The first caller, from any thread, opens the shared connection; every later call returns the
    // same object.
    std::call_once(core_->desktop_once,
                   [this] { core_->shared_desktop = core_->backend->open_desktop(); });
    return *core_->shared_desktop;
}

std::unique_ptr<Desktop> App::open_desktop() const {
    return core_->backend->open_desktop();
}

Status App::open_url(const std::string& url) const {
    auto core = core_;
    return core->act([core, url] { return core->backend->open_url(url); });
}

Result<std::filesystem::path> App::config_dir() const {
    auto home = core_->backend->config_home();
    if (!home) return home.error();
    // The program's identifier is appended to the back end's config home; a failure to find the
    // home is passed on.
    return *home / core_->context.config.identifier;
}

uint16_t App::ui_language() const {
    return core_->backend->ui_language();
}
Backend& App::backend() const {
    return *core_->backend;
}

// ---------------------------------------------------------------- Builder and run

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Service> service) {
    registrations_.push_back("service:" + service->name());
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    registrations_.push_back("commands");
    commands_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    registrations_.push_back("setup");
    setup_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    registrations_.push_back("window-events");
    window_handlers_.push_back(std::move(handler));
    return *this;
}

Result<App> Builder::build(AppContext context) {
    // backend_ is moved into Core below, so a second build fails here.
    if (!backend_) return Error{"the application was built already"};
    auto core = std::make_shared<Core>();
    core->backend = std::move(backend_);
    core->context = std::move(context);
    core->commands = std::move(commands_);
    core->setup = std::move(setup_);
    core->window_handlers = std::move(window_handlers_);
    for (auto& [type, value] : states_) core->states.emplace(type, std::move(value));
    // Core is attached before any service initialises, so back-end callbacks during init already
    // reach it; the asset source holds a raw Core pointer.
    core->backend->attach(core.get());
    core->backend->set_asset_source(
        [core = core.get()](std::string_view key) { return core->context.assets.get(key); });
    App app(core);
    // A service sees only those initialised before it, as the registration order promises.
    for (auto& service : services_) {
        Service* raw = service.get();
        core->services.push_back(std::move(service));
        // A failing init returns its error prefixed with the service name; the later services are
        // then not initialised and the display is never opened.
        if (auto status = raw->init(app); !status) {
            return Error{raw->name() + ": " + status.error().message};
        }
    }
    services_.clear();
    if (auto status = core->backend->open_display(); !status) return status.error();
    return app;
}

void start(App& app) {
    auto* core = app.core_.get();
    // Setup runs inside guard: a failed status is turned into a fatal error, which ends the
    // process with kFatalExitCode.
    core->guard([&] {
        if (!core->setup) return;
        if (auto status = core->setup(app); !status) {
            fatal("Failed to setup app: error encountered during setup hook: " +
                  status.error().message);
        }
    });
}

int run(App& app) {
    auto& backend = app.backend();
    // The back end calls this closure when the loop is ready; the closure holds its own copy of
    // the handle.
    backend.run([app]() mutable { start(app); });
    // After the loop returns, the exit hooks run unless request_exit already ran them, and the
    // stored code is returned.
    return app.core_->finish();
}

}  // namespace shell
