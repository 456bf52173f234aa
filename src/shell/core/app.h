#pragma once
// The application handle: cheap to copy, reaches every window, web view, service and piece
// of managed state. Handle methods may be called from any thread. Lookups by label are
// answered from an index of labels that the main thread keeps under a lock; everything else
// is carried to the main thread when called elsewhere (actions without waiting, questions
// waiting for the answer). The back end itself is touched on the main thread only.

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "shell/core/backend.h"
#include "shell/core/context.h"
#include "shell/core/ipc.h"
#include "shell/core/result.h"

namespace shell {

class App;
class Service;
namespace detail {
struct Core;
}

class WebView {
  public:
    const std::string& label() const { return label_; }
    Result<std::string> url() const;
    Status navigate(const Url& url) const;
    Status eval(const std::string& script) const;  // not awaited
    Status set_bounds(PhysicalRect bounds) const;
    Status set_visible(bool visible) const;

  private:
    friend class App;
    friend class Window;
    friend struct detail::Core;
    WebView(std::shared_ptr<detail::Core> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    std::shared_ptr<detail::Core> core_;
    std::string label_;
};

class Window {
  public:
    const std::string& label() const { return label_; }
    App app() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalPosition> outer_position() const;
    Result<double> scale_factor() const;
    Result<bool> is_maximized() const;
    Result<bool> is_visible() const;
    Status minimize() const;
    Status unminimize() const;
    Status toggle_maximize() const;
    Status show() const;
    Status hide() const;
    Status set_focus() const;
    Status close() const;  // queued: takes effect on a later turn of the loop
    Result<NativeWindow> native() const;
    Result<WebView> add_child(const WebViewOptions& options, LogicalPosition position,
                              LogicalSize size) const;

  private:
    friend class App;
    friend struct detail::Core;
    Window(std::shared_ptr<detail::Core> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    std::shared_ptr<detail::Core> core_;
    std::string label_;
};

struct InvokeRequest {
    std::string command;
    InvokeBody body;
    std::string window_label;
    std::string webview_label;
    Responder responder;
    std::shared_ptr<App> app;

    // The value under an argument key; none when absent or the body is no JSON object.
    const Json* argument(const std::string& key) const;
    bool has_bytes_body() const { return std::holds_alternative<Bytes>(body); }
};

// true when the name was the handler's (it has answered or will).
using CommandHandler = std::function<bool(InvokeRequest& request)>;
using SetupHandler = std::function<Status(App& app)>;

// A lock around a value that a failed holder leaves poisoned; taking a poisoned lock is a
// fatal error with the given message.
template <class T>
class Guarded {
  public:
    class Lock {
      public:
        T* operator->() { return &owner_->value_; }
        T& operator*() { return owner_->value_; }
        ~Lock() {
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

      private:
        friend class Guarded;
        Lock(Guarded* owner) : owner_(owner), hold_(owner->mutex_) {
            if (owner_->poisoned_) {
                hold_.unlock();
                fatal(owner_->poison_message_);
            }
        }
        Guarded* owner_;
        std::unique_lock<std::mutex> hold_;
        int exceptions_ = std::uncaught_exceptions();
    };

    Guarded(T value, std::string poison_message)
        : value_(std::move(value)), poison_message_(std::move(poison_message)) {}
    Lock lock() { return Lock(this); }

  private:
    std::mutex mutex_;
    T value_;
    bool poisoned_ = false;
    std::string poison_message_;
};

class App {
  public:
    // --- configuration
    const AppContext& context() const;
    const AppConfig& config() const { return context().config; }
    const nlohmann::json* plugin_config(const std::string& name) const;
    const std::optional<Image>& default_icon() const { return context().default_icon; }
    std::optional<std::vector<uint8_t>> asset(std::string_view key) const;

    // --- managed state
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        put_state(typeid(T), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(get_state(typeid(T)));
    }
    // Fatal when absent.
    template <class T>
    std::shared_ptr<T> state() const {
        auto value = try_state<T>();
        if (!value) fatal(std::string("state not managed: ") + typeid(T).name());
        return value;
    }

    // --- services
    template <class T>
    T* service() const {
        for (auto* s : services()) {
            if (auto* t = dynamic_cast<T*>(s)) return t;
        }
        return nullptr;
    }

    // --- the main thread: the one route to the back end
    // fn(Backend&) runs on the main thread: at once when called there (the exit hooks too, after
    // the loop has ended), else queued for the loop. The rule, whatever thread calls:
    // - ask waits for fn's answer and gives it; act never waits and answers only whether fn
    //   ran or was queued: fn's own failure is dropped (ask to hear it);
    // - from another thread once the loop has ended, or when it ends before fn ran, fn never
    //   runs and the answer is the error "the event loop has ended";
    // - a fatal error inside fn stops the program, as on the main thread it always does.
    template <class F>
    auto ask(F fn) const -> std::invoke_result_t<F&, Backend&> {
        std::optional<std::invoke_result_t<F&, Backend&>> answer;
        const std::function<void(Backend&)> call = [&](Backend& backend) {
            answer.emplace(fn(backend));
        };
        if (auto reached = on_main(call, true); !reached) return reached.error();
        return std::move(*answer);
    }
    template <class F>
    Status act(F fn) const {
        const std::function<void(Backend&)> call = [fn = std::move(fn)](Backend& backend) mutable {
            (void)fn(backend);
        };
        return on_main(call, false);
    }

    // --- event loop and threads
    bool is_main_thread() const;
    // Runs at once on the main thread, queued from others; false once the loop has ended.
    bool post(Task task) const;
    // Always queued, also from the main thread.
    bool post_later(Task task) const;
    bool post_delayed(std::chrono::milliseconds delay, Task task) const;
    Clock::time_point now() const;
    // False: cut short, the program is ending.
    bool sleep(std::chrono::milliseconds duration) const;
    // The program is ending: the loop has ended or is about to.
    bool ending() const;
    void spawn_task(Task task) const;
    // Joined at the end of the program: the body returns once ending() holds.
    Status spawn_thread(Task body) const;
    // The event loop ends, the services see the exit (on the main thread, whatever thread
    // asked), the program is torn down and main returns the code. Once the loop has ended it
    // does nothing: the program is ending already.
    void exit(int code) const;
    // Ends the process at once, nothing torn down (a started installer). Any thread.
    [[noreturn]] void terminate(int code) const;

    // --- windows and web views (lookups: from the index, any thread, never waiting)
    Result<Window> build_window(const WindowOptions& options,
                                const std::optional<WebViewOptions>& webview = std::nullopt) const;
    std::optional<Window> window(const std::string& label) const;
    std::optional<WebView> webview(const std::string& label) const;
    // The window holding one web view of the same label (windows built with their own view).
    std::optional<std::pair<Window, WebView>> window_with_webview(const std::string& label) const;
    std::vector<Monitor> monitors() const;

    // --- platform
    Desktop& desktop() const;  // shared, any thread
    // A connection of the caller's own; its waits are interrupted when the program ends.
    std::shared_ptr<Desktop> open_desktop() const;
    Status open_url(const std::string& url) const;
    Result<std::filesystem::path> config_dir() const;  // config home + identifier
    uint16_t ui_language() const;
    std::vector<std::string> command_line() const;

  private:
    friend struct detail::Core;
    friend void start(App& app);
    friend int run(App& app);
    friend void tear_down(App& app);
    friend class Builder;
    friend class Window;
    friend class WeakApp;
    explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    void put_state(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> get_state(std::type_index type) const;
    std::vector<Service*> services() const;
    Status on_main(const std::function<void(Backend&)>& fn, bool wait) const;
    std::shared_ptr<detail::Core> core_;
};

// A handle that does not keep the application alive: what a long-lived handler holds.
class WeakApp {
  public:
    explicit WeakApp(const App& app);
    // None once the application is gone.
    std::optional<App> lock() const;

  private:
    std::weak_ptr<detail::Core> core_;
};

// A service of the shell; initialised in registration order when the application is built.
class Service {
  public:
    virtual ~Service() = default;
    virtual std::string name() const = 0;
    virtual Status init(App& app) { return ok(); }
    virtual void window_created(App& app, const Window& window) {}
    virtual void window_event(App& app, const Window& window, const WindowEvent& event) {}
    // A "plugin:<name>|<command>" call that passed the permission check; false: not ours.
    virtual bool command(App& app, const std::string& command, InvokeRequest& request) {
        return false;
    }
    // Page script put into every web view's main frame at document start.
    virtual std::string page_script() const { return {}; }
    virtual void exiting(App& app) {}
};

class Builder {
  public:
    explicit Builder(std::unique_ptr<Backend> backend);
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Service> service);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        states_.push_back({typeid(T), std::move(value)});
        registrations_.push_back(std::string("state:") + typeid(T).name());
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);

    // What was registered, in order ("service:<name>", "state:<type>", "commands", "setup",
    // "window-events").
    const std::vector<std::string>& registrations() const { return registrations_; }

    // Creates the application and initialises the services in order. May end the process
    // (a second instance).
    Result<App> build(AppContext context);

  private:
    std::unique_ptr<Backend> backend_;
    std::vector<std::unique_ptr<Service>> services_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
    CommandHandler commands_;
    SetupHandler setup_;
    std::vector<WindowEventHandler> window_handlers_;
    std::vector<std::string> registrations_;
};

// Runs the event loop until an exit request; the set-up step runs first when the loop is
// ready (its failure stops the program). Then the services see the exit, the program is torn
// down (tear_down) and the exit code asked for is returned.
int run(App& app);

// Runs the set-up step without entering the loop (the simulated back end's tests use it).
void start(App& app);
// Stops and joins the program's threads and lets go of the services, handlers, state and the
// back end (run does it after the exit hooks; a test that never ran the loop ends so).
void tear_down(App& app);

}  // namespace shell
