/*
 * Implements the Backend interface on GTK. Calls that touch windows, web views or services first
 * abort the process when made off the main thread, then forward to the windows, webviews or
 * services helpers along with the shared BackendState. Window and web-view calls resolve their
 * label once through the records, inside on_window or on_webview, so the helpers receive the
 * record itself. The constructor routes termination signals into quit. The destructor tears the
 * state down so that callbacks stop before their targets go, and make_gtk_backend calls
 * XInitThreads before building anything.
 */
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/warm_process.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#undef Status

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/core/platform.h"
#include "shell/core/task_pool.h"
#include "shell/gtk/backend_services.h"
#include "shell/gtk/backend_state.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/system_services.h"
#include "shell/gtk/threads.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/webviews.h"
#include "shell/gtk/windows.h"
#include "shell/gtk/x11_desktop.h"

namespace shell::gtk {

namespace {

// X11 has no system icon metric; the size a window manager usually asks for.
constexpr int32_t kIconMetric = 32;

// The signals a desktop session or a terminal ends a program with.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

// The Backend calls, each checked for its thread first, then handed to the piece that does it.
class GtkBackend final : public Backend {
    // Aborts with a message naming the call when not on the main thread.
    void main(const char* call) const;
    // The one look-up of the record a call names, after the thread check.
    template <class Fn, class... Args>
    auto on_window(const char* call, const std::string& label, Fn&& fn, const Args&... args) {
        // The thread check comes before the look-up, so an off-thread call aborts instead of
        // reading the records from the wrong thread.
        main(call);
        // Extra arguments follow the record, so windows::set_inner_size receives (record, size);
        // the helper's result type becomes the call's.
        return state_.records.with_window(label, [&](WindowRecord& r) { return fn(r, args...); });
    }
    template <class Fn, class... Args>
    auto on_webview(const char* call, const std::string& label, Fn&& fn, const Args&... args) {
        main(call);
        return state_.records.with_webview(label, [&](WebViewRecord& r) { return fn(r, args...); });
    }

  public:
    // GTK comes up in open_display; argv outlives the back end.
    GtkBackend(int argc, char** argv, GtkSettings settings);
    ~GtkBackend() override;

    // --- event loop
    void attach(BackendHost* host) override { main("attach"), state_.host = host; }
    Status open_display() override;
    bool is_main_thread() const override { return state_.loop.is_main_thread(); }
    bool post(Task task) override { return state_.loop.post(std::move(task)); }
    bool post_delayed(std::chrono::milliseconds delay, Task task) override {
        return state_.loop.post(std::move(task), delay);
    }
    Clock::time_point now() const override { return Clock::now(); }
    bool sleep(std::chrono::milliseconds duration) override { return threads_.sleep(duration); }
    void spawn_task(Task task) override { workers_.submit(std::move(task)); }
    Status spawn_thread(Task body) override { return threads_.spawn(std::move(body)); }
    void run(Task on_ready) override {
        main("run");
        start_warm_process(state_);
        state_.loop.run(std::move(on_ready));
    }
    void quit() override { state_.loop.quit(); }
    bool stop(std::chrono::milliseconds bound) override;
    // Flushes stdio by hand because _exit skips stdio flushing, atexit handlers and static
    // destructors; no destructor of the back end runs.
    [[noreturn]] void terminate(int code) override {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    void set_asset_source(AssetSource source) override {
        main("set_asset_source"), state_.scheme.set_source(std::move(source));
    }

    // --- windows and web views
    Status create_window(const WindowOptions& window,
                         const std::optional<WebViewOptions>& webview) override {
        return main("create_window"), windows::create(state_, window, webview);
    }
    Status add_child_webview(const std::string& window, const WebViewOptions& webview,
                             LogicalPosition position, LogicalSize size) override {
        return on_window("add_child_webview", window, [&](WindowRecord& record) {
            return webviews::add_child(state_, record, webview, position, size);
        });
    }

    Result<PhysicalSize> inner_size(const std::string& w) override {
        return on_window("inner_size", w, windows::inner_size);
    }
    Result<PhysicalSize> min_inner_size(const std::string& w) override {
        return on_window("min_inner_size", w, windows::min_inner_size);
    }
    Result<PhysicalPosition> outer_position(const std::string& w) override {
        return on_window("outer_position", w, windows::outer_position);
    }
    Result<double> scale_factor(const std::string& w) override {
        return on_window("scale_factor", w, windows::scale_factor);
    }
    Result<bool> is_maximized(const std::string& w) override {
        return on_window("is_maximized", w, windows::is_maximized);
    }
    Result<bool> is_visible(const std::string& w) override {
        return on_window("is_visible", w, windows::is_visible);
    }
    Result<bool> is_fullscreen(const std::string& w) override {
        return on_window("is_fullscreen", w, windows::is_fullscreen);
    }
    Status set_inner_size(const std::string& w, PhysicalSize size) override {
        return on_window("set_inner_size", w, windows::set_inner_size, size);
    }
    Status set_outer_position(const std::string& w, PhysicalPosition position) override {
        return on_window("set_outer_position", w, windows::set_outer_position, position);
    }
    Status set_maximized(const std::string& w, bool maximized) override {
        return on_window("set_maximized", w, windows::set_maximized, maximized);
    }
    Status set_fullscreen(const std::string& w, bool fullscreen) override {
        return on_window("set_fullscreen", w, windows::set_fullscreen, fullscreen);
    }
    Status minimize(const std::string& w) override {
        return on_window("minimize", w, windows::minimize);
    }
    Status unminimize(const std::string& w) override {
        return on_window("unminimize", w, windows::unminimize);
    }
    Status show(const std::string& w) override { return on_window("show", w, windows::show); }
    Status hide(const std::string& w) override { return on_window("hide", w, windows::hide); }
    Status set_focus(const std::string& w) override {
        return on_window("set_focus", w, windows::set_focus);
    }
    Status close(const std::string& w) override {
        // close needs the whole state as well as the record, so it is wrapped in a lambda instead
        // of being passed directly.
        return on_window("close", w, [&](WindowRecord& r) { return windows::close(state_, r); });
    }
    Status start_dragging(const std::string& w) override {
        return on_window("start_dragging", w, windows::start_dragging);
    }
    Result<NativeWindow> native_window(const std::string& w) override {
        return on_window("native_window", w, windows::native_window);
    }
    std::vector<Monitor> monitors() override { return main("monitors"), gtk::monitors(); }

    Result<std::string> webview_url(const std::string& v) override {
        return on_webview("webview_url", v, webviews::url);
    }
    Status navigate(const std::string& v, const Url& url) override {
        return on_webview("navigate", v, webviews::navigate, url);
    }
    Status eval(const std::string& v, const std::string& script) override {
        return on_webview("eval", v, webviews::eval, script);
    }
    Status set_webview_bounds(const std::string& v, PhysicalRect bounds) override {
        return on_webview("set_webview_bounds", v, [&](WebViewRecord& r) {
            return webviews::set_bounds(state_, r, bounds);
        });
    }
    Status set_webview_visible(const std::string& v, bool visible) override {
        return on_webview("set_webview_visible", v, webviews::set_visible, visible);
    }

    // Has no thread check. The desktop shares own_windows with the state and so reaches this
    // process's windows through the loop.
    std::unique_ptr<Desktop> open_desktop() override {
        return gtk_desktop(open_x11_desktop(), state_.own_windows);
    }

    // --- services' platform parts
    Status register_shortcut(const KeyCombination& combination) override {
        return main("register_shortcut"), gtk::register_shortcut(state_, combination);
    }
    Status unregister_shortcut(const KeyCombination& combination) override {
        return main("unregister_shortcut"), gtk::unregister_shortcut(state_, combination);
    }
    Status create_tray(TrayOptions options) override {
        return main("create_tray"), gtk::create_tray(state_, std::move(options));
    }
    Result<bool> tray_item_checked(const std::string& tray, const std::string& item) override {
        return main("tray_item_checked"), gtk::tray_item_checked(state_, tray, item);
    }
    Status open_url(const std::string& url) override { return main("open_url"), open_uri(url); }
    Status show_notification(const Notification& notification) override {
        return main("show_notification"), gtk::show_notification(notification);
    }
    Result<bool> claim_single_instance(const std::string& identifier,
                                       const std::vector<std::string>& args,
                                       const std::string& cwd) override {
        return main("claim_single_instance"), claim_instance(state_, identifier, args, cwd);
    }
    // argv as given at construction; gtk_init_check later edits argc_ and argv_, not this copy.
    std::vector<std::string> command_line() const override { return args_; }
    Result<std::filesystem::path> config_home() const override;
    uint16_t ui_language() const override { return langid_from_environment(); }
    int32_t icon_metric() const override { return kIconMetric; }

  private:
    // Handed to gtk_init_check in open_display, which may take GTK's own options out of them.
    int argc_;
    char** argv_;
    std::vector<std::string> args_;
    BackendState state_;
    TaskPool workers_;
    Threads threads_;
    // Source ids from g_unix_signal_add, kept so the destructor can remove them before the object
    // their callbacks point at is gone.
    std::vector<guint> signal_sources_;
};

GtkBackend::GtkBackend(int argc, char** argv, GtkSettings settings)
    : argc_(argc), argv_(argv), args_(argv, argv + argc), state_(std::move(settings)) {
    // Ended from outside, the program still leaves the usual way, its state written: the loop
    // ends on the main thread, where the signal is seen, and the services see the exit.
    for (int signal : kQuitSignals) {
        // g_unix_signal_add delivers the signal through the main loop, so quit runs there and not
        // inside a signal handler; G_SOURCE_CONTINUE keeps the handler for a repeated signal.
        signal_sources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) {
                static_cast<GtkBackend*>(self)->quit();
                return gboolean(G_SOURCE_CONTINUE);
            },
            this));
    }
}

// Order matters. The host is cleared and queued tasks are dropped first, so no callback reaches a
// gone shell. own_windows is then closed, so other threads can queue nothing more, and the windows
// are destroyed before their records are cleared.
GtkBackend::~GtkBackend() {
    // The shell is gone: nothing reports to it any more, nothing queued for it runs.
    state_.host = nullptr;
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    state_.loop.drop_all();
    state_.own_windows->close();
    // Each takes its web views with it; its destroy handler forgets its records.
    for (auto* window : state_.records.windows()) gtk_widget_destroy(GTK_WIDGET(window));
    state_.records.clear();
    state_.trays.clear();
    state_.hotkeys.reset();  // releases the grabs
    state_.warm_view = {};
    state_.navigation.reset();
    state_.context_made = {};
    state_.instance_claim.reset();  // the socket and the lock file go
    threads_.begin_stop();
    // Last, so a test's callback sees every part above already released.
    if (state_.settings.on_destroyed) state_.settings.on_destroyed();
}

// Returns at once on the main thread. Elsewhere it prints the call's name and aborts, flushing
// stderr first so the message is not lost.
void GtkBackend::main(const char* call) const {
    if (state_.loop.is_main_thread()) return;
    std::fprintf(stderr, "Backend::%s called off the main thread\n", call);
    std::fflush(stderr);
    std::abort();
}

bool GtkBackend::stop(std::chrono::milliseconds bound) {
    main("stop");
    // One deadline shared by both waits, so the total wait stays within bound rather than bound
    // for each part.
    const auto deadline = Clock::now() + bound;
    // Everything told first: a thread may be waiting on a task the pool drops.
    threads_.begin_stop();
    // Both stops are computed into separate variables before combining, so a failed first stop
    // never skips the second.
    const bool workers_ended = workers_.stop(deadline);
    const bool threads_ended = threads_.stop(deadline);
    return threads_ended && workers_ended;
}

Result<std::filesystem::path> GtkBackend::config_home() const {
    // An empty path from xdg_dir is taken to mean that neither variable is set.
    auto dir = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (dir.empty()) return fail("neither XDG_CONFIG_HOME nor HOME is set");
    return dir;
}

Status GtkBackend::open_display() {
    main("open_display");
    // gtk_init_check returns false when no display opens. DISPLAY is added to the message when it
    // is set and non-empty; otherwise the message is only "cannot open the display".
    if (!gtk_init_check(&argc_, &argv_)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open the display") +
                    (display && *display ? std::string(" ") + display : std::string()));
    }
    // A data name set earlier by claim_instance from the single-instance identifier wins.
    // Otherwise the settings' name is used, then GTK's program name, then "shell".
    if (state_.data_name.empty()) {
        const char* name = g_get_prgname();
        state_.data_name = !state_.settings.data_name.empty() ? state_.settings.data_name
                           : name && *name                    ? name
                                                              : "shell";
    }
    return ok();
}

// XInitThreads must precede every other Xlib call in the process, so it runs here rather than in
// open_display.
Result<std::unique_ptr<Backend>> make_gtk_backend(int argc, char** argv, GtkSettings settings) {
    // The overlay tracker talks Xlib from its own thread.
    XInitThreads();
    return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(argc, argv, std::move(settings)));
}

}  // namespace shell::gtk
