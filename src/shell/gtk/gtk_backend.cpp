#include "shell/gtk/gtk_backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// Xlib's macro would hide the shell's type.
#undef Status

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "shell/core/platform.h"
#include "shell/core/task_pool.h"
#include "shell/gtk/fullscreen_keys.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_desktop.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/ipc_bridge.h"
#include "shell/gtk/ipc_message.h"
#include "shell/gtk/ipc_protocol.h"
#include "shell/gtk/local_scheme.h"
#include "shell/gtk/loop.h"
#include "shell/gtk/navigation_channel.h"
#include "shell/gtk/navigation_wire.h"
#include "shell/gtk/single_instance_socket.h"
#include "shell/gtk/system_services.h"
#include "shell/gtk/threads.h"
#include "shell/gtk/webview.h"
#include "shell/gtk/x11_connection.h"
#include "shell/gtk/x11_desktop.h"
#include "shell/gtk/x11_hotkeys.h"

namespace shell::gtk {

namespace {

// X11 has no system icon metric; the size a window manager usually asks for.
constexpr int32_t kIconMetric = 32;

int to_logical(int32_t physical, int scale) {
    return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
    if (const char* dir = std::getenv(variable); dir && *dir == '/') return dir;
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / fallback_under_home;
    }
    return {};
}

// Whether WebKit fetches the target, so that a main-frame load of it reaches a response decision.
bool fetched(const Url& url) {
    const std::string scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" ||
           scheme == "file" || scheme == kLocalScheme;
}

// A page of the program's own: served from the local origin or assembled as a data: address.
bool is_own_page(const Url& url) {
    return url.scheme() == kLocalScheme || url.scheme() == "data";
}

// Only an iframe's srcdoc document has this address: never a web view's own navigation.
bool is_srcdoc(const Url& url) {
    return url.href() == "about:srcdoc";
}

// The signals a desktop session or a terminal ends a program with.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

class GtkBackend final : public Backend {
  public:
    // GTK comes up in open_display; argv outlives the back end.
    GtkBackend(int argc, char** argv, GtkSettings settings);
    ~GtkBackend() override;

    // --- event loop
    void attach(BackendHost* host) override {
        require_main("attach");
        host_ = host;
    }
    Status open_display() override;
    bool is_main_thread() const override { return loop_.is_main_thread(); }
    bool post(Task task) override { return loop_.post(std::move(task)); }
    bool post_delayed(std::chrono::milliseconds delay, Task task) override {
        return loop_.post(std::move(task), delay);
    }
    Clock::time_point now() const override { return Clock::now(); }
    bool sleep(std::chrono::milliseconds duration) override { return threads_.sleep(duration); }
    bool stop(std::chrono::milliseconds bound) override;
    void spawn_task(Task task) override { workers_.submit(std::move(task)); }
    Status spawn_thread(Task body) override { return threads_.spawn(std::move(body)); }
    void run(Task on_ready) override {
        require_main("run");
        loop_.run(std::move(on_ready));
    }
    void quit() override { loop_.quit(); }
    [[noreturn]] void terminate(int code) override {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    void set_asset_source(AssetSource source) override {
        require_main("set_asset_source");
        scheme_.set_source(std::move(source));
    }

    // --- windows and web views
    Status create_window(const WindowOptions& window,
                         const std::optional<WebViewOptions>& webview) override;
    Status add_child_webview(const std::string& window, const WebViewOptions& webview,
                             LogicalPosition position, LogicalSize size) override;

    Result<PhysicalSize> inner_size(const std::string& window) override;
    Result<PhysicalSize> min_inner_size(const std::string& window) override;
    Result<PhysicalPosition> outer_position(const std::string& window) override;
    Result<double> scale_factor(const std::string& window) override;
    Result<bool> is_maximized(const std::string& window) override;
    Result<bool> is_visible(const std::string& window) override;
    Result<bool> is_fullscreen(const std::string& window) override;
    Status set_inner_size(const std::string& window, PhysicalSize size) override;
    Status set_outer_position(const std::string& window, PhysicalPosition position) override;
    Status set_maximized(const std::string& window, bool maximized) override;
    Status set_fullscreen(const std::string& window, bool fullscreen) override;
    Status minimize(const std::string& window) override;
    Status unminimize(const std::string& window) override;
    Status show(const std::string& window) override;
    Status hide(const std::string& window) override;
    Status set_focus(const std::string& window) override;
    Status close(const std::string& window) override;
    Status start_dragging(const std::string& window) override;
    Result<NativeWindow> native_window(const std::string& window) override;
    std::vector<Monitor> monitors() override;

    Result<std::string> webview_url(const std::string& webview) override;
    Status navigate(const std::string& webview, const Url& url) override;
    Status eval(const std::string& webview, const std::string& script) override;
    Status set_webview_bounds(const std::string& webview, PhysicalRect bounds) override;
    Status set_webview_visible(const std::string& webview, bool visible) override;

    std::unique_ptr<Desktop> open_desktop() override {
        return gtk_desktop(open_x11_desktop(), own_windows_);
    }

    // --- services' platform parts
    Status register_shortcut(const KeyCombination& combination) override;
    Status unregister_shortcut(const KeyCombination& combination) override;
    Status create_tray(TrayOptions options) override;
    Result<bool> tray_item_checked(const std::string& tray, const std::string& item) override;
    Status open_url(const std::string& url) override {
        require_main("open_url");
        return open_uri(url);
    }
    Status show_notification(const Notification& notification) override {
        require_main("show_notification");
        return gtk::show_notification(notification);
    }
    Result<bool> claim_single_instance(const std::string& identifier,
                                       const std::vector<std::string>& args,
                                       const std::string& cwd) override;
    std::vector<std::string> command_line() const override {
        require_main("command_line");
        return args_;
    }
    Result<std::filesystem::path> config_home() const override;
    uint16_t ui_language() const override { return langid_from_environment(); }
    int32_t icon_metric() const override { return kIconMetric; }

  private:
    // Aborts with a message naming the call when not on the main thread.
    void require_main(const char* call) const;

    struct WindowRecord {
        std::string label;
        GtkWindow* window = nullptr;  // owned by GTK (a toplevel lives until destroyed)
        GtkLayout* layout = nullptr;  // none when the window holds its own web view
        std::optional<PhysicalSize> size;
        std::optional<PhysicalPosition> position;
        LogicalSize min_size;  // the child's size request holds the window at it
        std::vector<std::string> webviews;
        // As the window manager last said, or restored since on our request.
        bool iconified = false;
    };
    struct WebViewRecord {
        std::string label;
        std::string window;
        WebKitWebView* view = nullptr;  // owned by its window
        bool own = false;               // fills its window
        NavigationHandler on_navigation;
        NewWindowHandler on_new_window;
        WebKitWebView* related_to = nullptr;
        bool own_page = false;  // made for one of our own pages: shares their web process
        bool show_when_ready = false;
        // The main frame's current load was judged at its response.
        bool judged = false;
        // The latest main-frame hop the web process asked about and the handler allowed: its
        // response is not judged again.
        std::optional<std::string> hop_allowed;
    };
    // What a signal handler gets: the back end and the label it reports for.
    struct Target {
        GtkBackend* self;
        std::string label;
    };

    template <class Handler>
    void connect(gpointer instance, const char* signal, Handler handler, const std::string& label) {
        g_signal_connect_data(
            instance, signal, G_CALLBACK(handler), new Target{this, label},
            [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
    }

    WindowRecord* find_window(const std::string& label) const;
    WebViewRecord* find_webview(const std::string& label) const;
    Result<WindowRecord*> window_or_error(const std::string& label) const;
    Result<WebViewRecord*> webview_or_error(const std::string& label) const;
    int scale_of(const WindowRecord& record) const {
        return gtk_widget_get_scale_factor(GTK_WIDGET(record.window));
    }
    // By reference: a handler's refusal of a close must reach the caller.
    void emit(const std::string& label, WindowEvent& event);
    void emit(const std::string& label, WindowEvent&& event) { emit(label, event); }

    WebKitWebContext* context();
    Result<WebKitWebView*> make_webview(const std::string& window, const WebViewOptions& options,
                                        bool own);
    void connect_window(WindowRecord& record);
    void connect_webview(WebViewRecord& record);
    void forget_window(const std::string& label);
    void request_close(const std::string& label);
    // The navigation handler's answer for a main-frame navigation of the web view.
    static bool judge(WebViewRecord& record, const char* uri);
    // A main-frame hop the web process is about to send, for the web view of that page id.
    bool judge_hop(uint64_t page, const std::string& uri);
    void listen_for_hops();

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, Target* target);
    static void on_scale(GObject*, GParamSpec*, Target* target);
    static gboolean on_delete(GtkWidget*, GdkEvent*, Target* target);
    static void on_destroy(GtkWidget* widget, Target* target);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, Target* target);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, Target* target);
    static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, Target* target);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                Target* target);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Target* target);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, const char* uri,
                                   GError* error, Target* target);
    static void on_ready_to_show(WebKitWebView* view, Target* target);
    static void on_view_close(WebKitWebView*, Target* target);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, Target* target);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, Target* target);

    int argc_;
    char** argv_;
    std::vector<std::string> args_;
    BackendHost* host_ = nullptr;
    MainLoop loop_;
    TaskPool workers_;
    Threads threads_;
    LocalScheme scheme_;
    GRef<WebKitWebContext> context_;
    GtkSettings settings_;
    std::string data_name_;
    std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
    std::map<std::string, std::unique_ptr<WebViewRecord>> webviews_;
    std::unique_ptr<X11Hotkeys> hotkeys_;
    std::unique_ptr<NavigationChannel> navigation_;
    std::map<std::string, std::unique_ptr<GtkTray>> trays_;
    std::shared_ptr<void> instance_claim_;
    std::vector<guint> signal_sources_;
    // Desktop layers on other threads reach our windows through it.
    std::shared_ptr<OwnWindows> own_windows_ =
        std::make_shared<OwnWindows>([this](Task task) { return loop_.post(std::move(task)); });
};

// ------------------------------------------------------------------------------ life

GtkBackend::GtkBackend(int argc, char** argv, GtkSettings settings)
    : argc_(argc), argv_(argv), args_(argv, argv + argc), settings_(std::move(settings)) {
    // Ended from outside, the program still leaves the usual way, its state written: the loop
    // ends on the main thread, where the signal is seen, and the services see the exit.
    for (int signal : kQuitSignals) {
        signal_sources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) {
                static_cast<GtkBackend*>(self)->quit();
                return gboolean(G_SOURCE_CONTINUE);
            },
            this));
    }
}

GtkBackend::~GtkBackend() {
    // The shell is gone: nothing reports to it any more, nothing queued for it runs.
    host_ = nullptr;
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    loop_.drop_all();
    own_windows_->close();
    std::vector<GtkWindow*> left;
    for (auto& [label, record] : windows_) left.push_back(record->window);
    // Each takes its web views with it; its destroy handler forgets its records.
    for (auto* window : left) gtk_widget_destroy(GTK_WIDGET(window));
    windows_.clear();
    webviews_.clear();
    trays_.clear();
    hotkeys_.reset();  // releases the grabs
    navigation_.reset();
    context_ = {};
    instance_claim_.reset();  // the socket and the lock file go
    threads_.begin_stop();
    if (settings_.on_destroyed) settings_.on_destroyed();
}

void GtkBackend::require_main(const char* call) const {
    if (loop_.is_main_thread()) return;
    std::fprintf(stderr, "Backend::%s called off the main thread\n", call);
    std::fflush(stderr);
    std::abort();
}

bool GtkBackend::stop(std::chrono::milliseconds bound) {
    require_main("stop");
    const auto deadline = Clock::now() + bound;
    // Everything told first: a thread may be waiting on a task the pool drops.
    threads_.begin_stop();
    const bool workers_ended = workers_.stop(deadline);
    const bool threads_ended = threads_.stop(deadline);
    return threads_ended && workers_ended;
}

void GtkBackend::emit(const std::string& label, WindowEvent& event) {
    if (host_) host_->window_event(label, event);
}

// ------------------------------------------------------------------------------ records

GtkBackend::WindowRecord* GtkBackend::find_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkBackend::WebViewRecord* GtkBackend::find_webview(const std::string& label) const {
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second.get();
}

Result<GtkBackend::WindowRecord*> GtkBackend::window_or_error(const std::string& label) const {
    if (auto* record = find_window(label)) return record;
    return fail("window not found: " + label);
}

Result<GtkBackend::WebViewRecord*> GtkBackend::webview_or_error(const std::string& label) const {
    if (auto* record = find_webview(label)) return record;
    return fail("webview not found: " + label);
}

void GtkBackend::forget_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    for (const auto& webview : it->second->webviews) webviews_.erase(webview);
    windows_.erase(it);
}

// ------------------------------------------------------------------------------ web context

WebKitWebContext* GtkBackend::context() {
    if (context_) return context_.get();
    const auto data = xdg_dir("XDG_DATA_HOME", ".local/share") / data_name_ / "webkit";
    const auto cache = xdg_dir("XDG_CACHE_HOME", ".cache") / data_name_ / "webkit";
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    context_ = GRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // Sign-in lives in cookies: keep them between runs.
    const auto cookies = (data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context_.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_web_context_set_web_extensions_directory(context_.get(), settings_.webext_dir.c_str());
    // Pages learn the language from the same rule as the rest of the program, whatever C
    // locale is in force (an ungenerated one leaves WebKit with "en-US").
    const std::string language = language_tag(ui_language());
    const char* const languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context_.get(), languages);
    scheme_.register_on(context_.get());
    return context_.get();
}

Result<WebKitWebView*> GtkBackend::make_webview(const std::string& window,
                                                const WebViewOptions& options, bool own) {
    if (options.label.empty()) return fail("a web view needs a label");
    if (find_webview(options.label)) return fail("a webview labelled " + options.label + " exists");
    WebKitWebView* related = nullptr;
    if (options.opener) {
        auto* opener = find_webview(options.opener->webview_label);
        related = static_cast<WebKitWebView*>(options.opener->native.get());
        if (!opener || !related || opener->view != related) {
            return fail("the opener web view is gone: " + options.opener->webview_label);
        }
    }
    // Our own pages (the local origin, and pages we assemble as data: addresses) share one web
    // process: the first one's, started early, is warm for the next. A remote page never gets
    // it (its renderer could claim the local origin) and never hands out its own.
    const bool own_page = !options.opener && is_own_page(options.url);
    WebKitWebView* process_of = related;
    if (own_page) {
        for (const auto& [label, other] : webviews_) {
            if (other->own_page) {
                process_of = other->view;
                break;
            }
        }
    }
    WebKitWebView* view = new_web_view(context(), options, process_of);
    auto record = std::make_unique<WebViewRecord>();
    record->own_page = own_page;
    record->label = options.label;
    record->window = window;
    record->view = view;
    record->own = own;
    record->on_navigation = options.on_navigation;
    record->on_new_window = options.on_new_window;
    record->related_to = related;
    connect_webview(*record);
    webviews_[options.label] = std::move(record);
    return view;
}

// ------------------------------------------------------------------------------ windows

Status GtkBackend::create_window(const WindowOptions& options,
                                 const std::optional<WebViewOptions>& webview) {
    require_main("create_window");
    if (options.label.empty()) return fail("a window needs a label");
    if (find_window(options.label)) return fail("a window labelled " + options.label + " exists");
    if (webview && find_webview(webview->label)) {
        return fail("a webview labelled " + webview->label + " exists");
    }

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    auto record = std::make_unique<WindowRecord>();
    record->label = options.label;
    record->window = window;

    gtk_window_set_title(window, options.title.c_str());
    if (options.inner_size) {
        gtk_window_set_default_size(window, std::max(1L, std::lround(options.inner_size->width)),
                                    std::max(1L, std::lround(options.inner_size->height)));
    }
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_resizable(window, options.resizable);
    if (options.resizable) add_fullscreen_keys(window);
    gtk_window_set_focus_on_map(window, options.focused);
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
    if (options.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
        g_signal_connect(widget, "draw", G_CALLBACK(on_draw_clear), nullptr);
    }
    if (options.icon && options.icon->width && options.icon->height &&
        options.icon->rgba.size() >= size_t(options.icon->width) * options.icon->height * 4) {
        GBytesPtr bytes(g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size()));
        auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(options.icon->width),
            int(options.icon->height), int(options.icon->width) * 4));
        gtk_window_set_icon(window, pixbuf.get());
    }
    if (options.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (options.position) {
        gtk_window_move(window, int(std::lround(options.position->x)),
                        int(std::lround(options.position->y)));
    }

    GtkWidget* child = nullptr;
    bool related = false;
    if (webview) {
        auto view = make_webview(options.label, *webview, true);
        if (!view) {
            gtk_widget_destroy(widget);
            return view.error();
        }
        child = GTK_WIDGET(*view);
        related = webview->opener.has_value();
        record->webviews.push_back(webview->label);
    } else {
        child = gtk_layout_new(nullptr, nullptr);
        record->layout = GTK_LAYOUT(child);
    }
    // A child's size request is the window's minimum size: it carries the minimum inner size.
    if (options.min_inner_size) {
        record->min_size = {std::round(options.min_inner_size->width),
                            std::round(options.min_inner_size->height)};
        gtk_widget_set_size_request(child, int(record->min_size.width),
                                    int(record->min_size.height));
    }
    if (options.transparent && record->layout) gtk_widget_set_app_paintable(child, TRUE);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show(child);

    WindowRecord& stored = *record;
    windows_[options.label] = std::move(record);
    connect_window(stored);
    // Realized at once: the native handle and a close must work on a window never shown.
    gtk_widget_realize(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && GDK_IS_X11_WINDOW(gdk)) {
        own_windows_->add(NativeWindow(gdk_x11_window_get_xid(gdk)), window);
    }

    if (webview) {
        auto* own = find_webview(webview->label);
        if (related) {
            // WebKit loads the opener's request itself; it is shown once WebKit says so.
            own->show_when_ready = options.visible;
        } else {
            webkit_web_view_load_uri(own->view, webview->url.href().c_str());
        }
    }
    if (options.visible && !related) gtk_widget_show(widget);
    if (webview && webview->focused) gtk_widget_grab_focus(child);
    return ok();
}

Status GtkBackend::add_child_webview(const std::string& window, const WebViewOptions& options,
                                     LogicalPosition position, LogicalSize size) {
    require_main("add_child_webview");
    auto record = window_or_error(window);
    if (!record) return record.error();
    if (!(*record)->layout) return fail("window " + window + " holds its own web view");
    if (options.opener) return fail("a popup web view needs a window of its own");
    auto view = make_webview(window, options, false);
    if (!view) return view.error();
    GtkWidget* widget = GTK_WIDGET(*view);
    gtk_layout_put((*record)->layout, widget, int(std::lround(position.x)),
                   int(std::lround(position.y)));
    gtk_widget_set_size_request(widget, int(std::lround(size.width)),
                                int(std::lround(size.height)));
    gtk_widget_show(widget);
    (*record)->webviews.push_back(options.label);
    webkit_web_view_load_uri(*view, options.url.href().c_str());
    if (options.focused) gtk_widget_grab_focus(widget);
    return ok();
}

Result<PhysicalSize> GtkBackend::inner_size(const std::string& label) {
    require_main("inner_size");
    auto record = window_or_error(label);
    if (!record) return record.error();
    int width = 0, height = 0;
    gtk_window_get_size((*record)->window, &width, &height);
    const int scale = scale_of(**record);
    return PhysicalSize{uint32_t(std::max(0, width * scale)),
                        uint32_t(std::max(0, height * scale))};
}

Result<PhysicalSize> GtkBackend::min_inner_size(const std::string& label) {
    require_main("min_inner_size");
    auto record = window_or_error(label);
    if (!record) return record.error();
    const int scale = scale_of(**record);
    return PhysicalSize{uint32_t((*record)->min_size.width * scale),
                        uint32_t((*record)->min_size.height * scale)};
}

Result<PhysicalPosition> GtkBackend::outer_position(const std::string& label) {
    require_main("outer_position");
    auto record = window_or_error(label);
    if (!record) return record.error();
    int x = 0, y = 0;
    gtk_window_get_position((*record)->window, &x, &y);
    const int scale = scale_of(**record);
    return PhysicalPosition{x * scale, y * scale};
}

Result<double> GtkBackend::scale_factor(const std::string& label) {
    require_main("scale_factor");
    auto record = window_or_error(label);
    if (!record) return record.error();
    return double(scale_of(**record));
}

Result<bool> GtkBackend::is_maximized(const std::string& label) {
    require_main("is_maximized");
    auto record = window_or_error(label);
    if (!record) return record.error();
    return bool(gtk_window_is_maximized((*record)->window));
}

Result<bool> GtkBackend::is_visible(const std::string& label) {
    require_main("is_visible");
    auto record = window_or_error(label);
    if (!record) return record.error();
    return bool(gtk_widget_get_visible(GTK_WIDGET((*record)->window)));
}

Result<bool> GtkBackend::is_fullscreen(const std::string& label) {
    require_main("is_fullscreen");
    auto record = window_or_error(label);
    if (!record) return record.error();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*record)->window));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Status GtkBackend::set_inner_size(const std::string& label, PhysicalSize size) {
    require_main("set_inner_size");
    auto record = window_or_error(label);
    if (!record) return record.error();
    const int scale = scale_of(**record);
    gtk_window_resize((*record)->window, std::max(1, to_logical(int32_t(size.width), scale)),
                      std::max(1, to_logical(int32_t(size.height), scale)));
    return ok();
}

Status GtkBackend::set_outer_position(const std::string& label, PhysicalPosition position) {
    require_main("set_outer_position");
    auto record = window_or_error(label);
    if (!record) return record.error();
    const int scale = scale_of(**record);
    gtk_window_move((*record)->window, to_logical(position.x, scale),
                    to_logical(position.y, scale));
    return ok();
}

Status GtkBackend::set_maximized(const std::string& label, bool maximized) {
    require_main("set_maximized");
    auto record = window_or_error(label);
    if (!record) return record.error();
    if (maximized) {
        gtk_window_maximize((*record)->window);
    } else {
        gtk_window_unmaximize((*record)->window);
    }
    return ok();
}

Status GtkBackend::set_fullscreen(const std::string& label, bool fullscreen) {
    require_main("set_fullscreen");
    auto record = window_or_error(label);
    if (!record) return record.error();
    if (fullscreen) {
        gtk_window_fullscreen((*record)->window);
    } else {
        gtk_window_unfullscreen((*record)->window);
    }
    return ok();
}

Status GtkBackend::minimize(const std::string& label) {
    require_main("minimize");
    auto record = window_or_error(label);
    if (!record) return record.error();
    gtk_window_iconify((*record)->window);
    return ok();
}

Status GtkBackend::unminimize(const std::string& label) {
    require_main("unminimize");
    auto record = window_or_error(label);
    if (!record) return record.error();
    gtk_window_deiconify((*record)->window);
    (*record)->iconified = false;
    return ok();
}

Status GtkBackend::show(const std::string& label) {
    require_main("show");
    auto record = window_or_error(label);
    if (!record) return record.error();
    gtk_widget_show(GTK_WIDGET((*record)->window));
    return ok();
}

Status GtkBackend::hide(const std::string& label) {
    require_main("hide");
    auto record = window_or_error(label);
    if (!record) return record.error();
    gtk_widget_hide(GTK_WIDGET((*record)->window));
    return ok();
}

Status GtkBackend::set_focus(const std::string& label) {
    require_main("set_focus");
    auto record = window_or_error(label);
    if (!record) return record.error();
    GtkWidget* widget = GTK_WIDGET((*record)->window);
    // Focus never shows or unminimizes a window (gtk_window_present would do both).
    if (!gtk_widget_get_visible(widget) || (*record)->iconified) return ok();
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return ok();
    gdk_window_raise(gdk);
    // A real timestamp: a window manager ignores an activation request with none.
    gdk_window_focus(gdk, gdk_x11_get_server_time(gdk));
    return ok();
}

Status GtkBackend::close(const std::string& label) {
    require_main("close");
    if (!find_window(label)) return fail("window not found: " + label);
    // Queued, as a window manager's close would be: the caller may be inside a handler of
    // the very window.
    loop_.post([this, label] { request_close(label); });
    return ok();
}

void GtkBackend::request_close(const std::string& label) {
    auto* record = find_window(label);
    if (!record) return;
    GtkWidget* window = GTK_WIDGET(record->window);
    WindowEvent event = event::CloseRequested{};
    emit(label, event);
    if (std::get<event::CloseRequested>(event).refused) return;
    if (find_window(label)) gtk_widget_destroy(window);
}

Status GtkBackend::start_dragging(const std::string& label) {
    require_main("start_dragging");
    auto record = window_or_error(label);
    if (!record) return record.error();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET((*record)->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return fail("no pointer");
    GdkModifierType mask{};
    int x = 0, y = 0;
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &mask);
    // The press that asked may be over by now; a move begun then would wait for the next click.
    if (!(mask & GDK_BUTTON1_MASK)) return ok();
    gtk_window_begin_move_drag((*record)->window, 1, x, y, GDK_CURRENT_TIME);
    return ok();
}

Result<NativeWindow> GtkBackend::native_window(const std::string& label) {
    require_main("native_window");
    auto record = window_or_error(label);
    if (!record) return record.error();
    GtkWidget* widget = GTK_WIDGET((*record)->window);
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return fail("window " + label + " has no X11 window");
    return NativeWindow(gdk_x11_window_get_xid(gdk));
}

namespace {

// A root window property of 32-bit cardinals; empty when it is not there.
std::vector<long> root_cardinals(Display* x, const char* name, long count) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, count, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data);
    x11::XPtr<unsigned char> owned(data);
    if (status != Success || type != XA_CARDINAL || format != 32 || !data) return {};
    const auto* values = reinterpret_cast<const long*>(data);
    return std::vector<long>(values, values + items);
}

// The work area of the current desktop as the window manager publishes it, in X pixels. Read
// here rather than through GDK, which gives it to one monitor only and drops it while any
// window is full screen there.
std::optional<Rect> desktop_work_area(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const auto current = root_cardinals(x, "_NET_CURRENT_DESKTOP", 1);
    const long desktop = current.empty() ? 0 : current[0];
    if (desktop < 0 || desktop > 1024) return std::nullopt;
    const auto areas = root_cardinals(x, "_NET_WORKAREA", 4 * (desktop + 1));
    if (areas.size() < size_t(4 * (desktop + 1))) return std::nullopt;
    const long* a = &areas[size_t(4 * desktop)];
    if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
    return Rect{int32_t(a[0]), int32_t(a[1]), int32_t(a[0] + a[2]), int32_t(a[1] + a[3])};
}

}  // namespace

std::vector<Monitor> GtkBackend::monitors() {
    require_main("monitors");
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const auto work = desktop_work_area(display);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        const Rect bounds{area.x * scale, area.y * scale, (area.x + area.width) * scale,
                          (area.y + area.height) * scale};
        Monitor m{bounds, bounds};
        if (auto cut = work ? intersect(bounds, *work) : std::nullopt) m.work_area = *cut;
        out.push_back(m);
    }
    return out;
}

// ------------------------------------------------------------------------------ web views

Result<std::string> GtkBackend::webview_url(const std::string& label) {
    require_main("webview_url");
    auto record = webview_or_error(label);
    if (!record) return record.error();
    const char* uri = webkit_web_view_get_uri((*record)->view);
    if (!uri) return fail("webview " + label + " has no address yet");
    return std::string(uri);
}

Status GtkBackend::navigate(const std::string& label, const Url& url) {
    require_main("navigate");
    auto record = webview_or_error(label);
    if (!record) return record.error();
    webkit_web_view_load_uri((*record)->view, url.href().c_str());
    return ok();
}

Status GtkBackend::eval(const std::string& label, const std::string& script) {
    require_main("eval");
    auto record = webview_or_error(label);
    if (!record) return record.error();
    webkit_web_view_evaluate_javascript((*record)->view, script.data(), gssize(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return ok();
}

Status GtkBackend::set_webview_bounds(const std::string& label, PhysicalRect bounds) {
    require_main("set_webview_bounds");
    auto record = webview_or_error(label);
    if (!record) return record.error();
    auto* window = find_window((*record)->window);
    if (!window || !window->layout) return fail("webview " + label + " fills its window");
    const int scale = scale_of(*window);
    GtkWidget* widget = GTK_WIDGET((*record)->view);
    gtk_layout_move(window->layout, widget, to_logical(bounds.position.x, scale),
                    to_logical(bounds.position.y, scale));
    gtk_widget_set_size_request(widget, to_logical(int32_t(bounds.size.width), scale),
                                to_logical(int32_t(bounds.size.height), scale));
    return ok();
}

Status GtkBackend::set_webview_visible(const std::string& label, bool visible) {
    require_main("set_webview_visible");
    auto record = webview_or_error(label);
    if (!record) return record.error();
    gtk_widget_set_visible(GTK_WIDGET((*record)->view), visible);
    return ok();
}

// ------------------------------------------------------------------------------ signals

void GtkBackend::connect_window(WindowRecord& record) {
    gpointer window = record.window;
    connect(window, "configure-event", on_configure, record.label);
    connect(window, "notify::scale-factor", on_scale, record.label);
    connect(window, "delete-event", on_delete, record.label);
    connect(window, "destroy", on_destroy, record.label);
    connect(window, "focus-in-event", on_focus, record.label);
    connect(window, "focus-out-event", on_focus, record.label);
    connect(window, "window-state-event", on_window_state, record.label);
}

void GtkBackend::connect_webview(WebViewRecord& record) {
    gpointer view = record.view;
    // Before the view's web process starts, which asks it about every main-frame hop.
    listen_for_hops();
    connect(view, "decide-policy", on_decide_policy, record.label);
    connect(view, "create", on_create, record.label);
    connect(view, "load-changed", on_load_changed, record.label);
    connect(view, "load-failed", on_load_failed, record.label);
    connect(view, "ready-to-show", on_ready_to_show, record.label);
    connect(view, "close", on_view_close, record.label);
    connect(view, "user-message-received", on_user_message, record.label);
    connect(view, "web-process-terminated", on_web_process_terminated, record.label);
}

gboolean GtkBackend::on_configure(GtkWidget*, GdkEventConfigure* event, Target* target) {
    run_guarded([&] {
        auto* self = target->self;
        auto* record = self->find_window(target->label);
        if (!record) return;
        const int scale = self->scale_of(*record);
        const PhysicalSize size{uint32_t(std::max(0, event->width * scale)),
                                uint32_t(std::max(0, event->height * scale))};
        int x = 0, y = 0;
        gtk_window_get_position(record->window, &x, &y);
        const PhysicalPosition position{x * scale, y * scale};
        const std::string label = record->label;
        const bool resized = record->size != size;
        const bool moved = record->position != position;
        record->size = size;
        record->position = position;
        if (resized) self->emit(label, event::Resized{size});
        if (moved && self->find_window(label)) self->emit(label, event::Moved{position});
    });
    return FALSE;
}

void GtkBackend::on_scale(GObject*, GParamSpec*, Target* target) {
    run_guarded([&] {
        auto* self = target->self;
        auto* record = self->find_window(target->label);
        if (!record) return;
        const int scale = self->scale_of(*record);
        int width = 0, height = 0;
        gtk_window_get_size(record->window, &width, &height);
        self->emit(target->label, event::ScaleFactorChanged{
                                      double(scale), PhysicalSize{uint32_t(width * scale),
                                                                  uint32_t(height * scale)}});
    });
}

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, Target* target) {
    bool refused = false;
    run_guarded([&] {
        WindowEvent event = event::CloseRequested{};
        target->self->emit(target->label, event);
        refused = std::get<event::CloseRequested>(event).refused;
    });
    return refused;
}

void GtkBackend::on_destroy(GtkWidget* widget, Target* target) {
    if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && GDK_IS_X11_WINDOW(gdk)) {
        target->self->own_windows_->remove(NativeWindow(gdk_x11_window_get_xid(gdk)));
    }
    run_guarded([&] {
        auto* self = target->self;
        if (!self->find_window(target->label)) return;
        self->forget_window(target->label);
        self->emit(target->label, event::Destroyed{});
    });
}

gboolean GtkBackend::on_focus(GtkWidget*, GdkEventFocus* event, Target* target) {
    run_guarded([&] { target->self->emit(target->label, event::Focused{event->in != 0}); });
    return FALSE;
}

gboolean GtkBackend::on_window_state(GtkWidget*, GdkEventWindowState* event, Target* target) {
    if (auto* record = target->self->find_window(target->label)) {
        record->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    return FALSE;
}

gboolean GtkBackend::on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

// WebKit's navigation decisions do not tell an iframe's navigation from the main frame's. The
// web process knows: it puts every hop of the main frame's document load (the first request and
// each redirect) to us before sending it, and we answer with the handler's verdict (judge_hop);
// a refused hop's request goes nowhere and its load fails, the page staying as it was. Loads the
// web process did not ask about (no channel) are judged at their main-frame response, or at a
// failure before any; targets that load nothing of their own (about:blank, schemes WebKit
// cannot load) never reach either and are judged as the main frame's at once.
bool GtkBackend::judge(WebViewRecord& record, const char* uri) {
    auto url = Url::parse(uri ? uri : "");
    NavigationHandler handler = record.on_navigation;  // the handler may close the view
    return url && handler(*url);
}

void GtkBackend::listen_for_hops() {
    if (navigation_) return;
    auto channel = NavigationChannel::listen(
        [this](uint64_t page, bool, const std::string& uri) { return judge_hop(page, uri); });
    if (!channel) {
        // Every main-frame load is then judged at its response.
        std::fprintf(stderr, "%s\n", channel.error().message.c_str());
        return;
    }
    navigation_ = std::move(*channel);
}

bool GtkBackend::judge_hop(uint64_t page, const std::string& uri) {
    bool allowed = true;
    run_guarded([&] {
        WebViewRecord* record = nullptr;
        for (auto& [label, candidate] : webviews_) {
            if (webkit_web_view_get_page_id(candidate->view) == page) record = candidate.get();
        }
        if (!record || !record->on_navigation) return;
        const std::string label = record->label;
        allowed = judge(*record, uri.c_str());
        if (auto* still = find_webview(label); still && allowed) still->hop_allowed = uri;
    });
    return allowed;
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, Target* target) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The request comes back as "create", where the new-window handler answers it.
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    bool refuse = false;
    run_guarded([&] {
        auto* record = target->self->find_webview(target->label);
        if (!record || !record->on_navigation) return;
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return;
            record->judged = true;
            const char* uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            auto asked = std::exchange(record->hop_allowed, std::nullopt);
            if (asked && uri && *asked == uri) return;
            refuse = !judge(*record, uri);
            return;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        auto url = Url::parse(uri ? uri : "");
        if (url && (fetched(*url) || is_srcdoc(*url))) return;
        refuse = !judge(*record, uri);
    });
    if (!refuse) return FALSE;  // WebKit's own answer: load it, show it or download it
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkBackend::on_load_changed(WebKitWebView*, WebKitLoadEvent event, Target* target) {
    if (event != WEBKIT_LOAD_STARTED) return;
    if (auto* record = target->self->find_webview(target->label)) record->judged = false;
}

gboolean GtkBackend::on_load_failed(WebKitWebView*, WebKitLoadEvent event, const char* uri,
                                    GError* error, Target* target) {
    // A hop refused before it was sent: nothing to show, not even WebKit's error page.
    if (g_strcmp0(uri, navwire::kRefusedUri) == 0) return TRUE;
    // Our own refusal, a load given up for another, or one WebKit would not show: no
    // navigation went unjudged.
    if (event != WEBKIT_LOAD_STARTED || !error || error->domain == WEBKIT_POLICY_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return FALSE;
    }
    bool refused = false;
    run_guarded([&] {
        auto* record = target->self->find_webview(target->label);
        if (!record || !record->on_navigation || record->judged) return;
        record->judged = true;
        // Failed after the web process asked about it: judged before it was sent.
        auto asked = std::exchange(record->hop_allowed, std::nullopt);
        if (asked && uri && *asked == uri) return;
        refused = !judge(*record, uri);
    });
    // A refused navigation shows nothing, not even WebKit's error page.
    return refused;
}

GtkWidget* GtkBackend::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                 Target* target) {
    GtkWidget* created = nullptr;
    run_guarded([&] {
        auto* self = target->self;
        auto* record = self->find_webview(target->label);
        if (!record || !record->on_new_window) return;
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // window.open() without an address opens about:blank.
        auto url = Url::parse(uri && *uri ? uri : "about:blank");
        if (!url) return;
        // The request's geometry is known only once the view exists (see on_ready_to_show).
        WindowFeatures features;
        features.opener.webview_label = record->label;
        features.opener.native = std::shared_ptr<void>(g_object_ref(view), g_object_unref);
        NewWindowHandler handler = record->on_new_window;
        NewWindowAnswer answer = handler(*url, features);
        auto* made = std::get_if<CreatedWindow>(&answer);
        if (!made) return;
        auto* popup = self->find_webview(made->label);
        if (!popup || popup->related_to != view || !popup->own) {
            std::fprintf(stderr, "new window %s is not a popup of %s: denied\n",
                         made->label.c_str(), target->label.c_str());
            return;
        }
        created = GTK_WIDGET(popup->view);
    });
    return created;
}

void GtkBackend::on_ready_to_show(WebKitWebView* view, Target* target) {
    run_guarded([&] {
        auto* self = target->self;
        auto* record = self->find_webview(target->label);
        if (!record) return;
        auto* window = self->find_window(record->window);
        if (!window) return;
        // The page's requested geometry, where it gave one.
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view),
                                              &geometry);
        if (geometry.width > 0 && geometry.height > 0) {
            gtk_window_resize(window->window, geometry.width, geometry.height);
        }
        if (geometry.x != 0 || geometry.y != 0) {
            gtk_window_move(window->window, geometry.x, geometry.y);
        }
        if (record->show_when_ready) gtk_widget_show(GTK_WIDGET(window->window));
    });
}

void GtkBackend::on_view_close(WebKitWebView*, Target* target) {
    // window.close() of a page that fills its window closes that window the usual way.
    auto* record = target->self->find_webview(target->label);
    if (record && record->own) (void)target->self->close(record->window);
}

gboolean GtkBackend::on_user_message(WebKitWebView*, WebKitUserMessage* message, Target* target) {
    if (g_strcmp0(webkit_user_message_get_name(message), ipc::kInvokeMessage) != 0) return FALSE;
    run_guarded([&] {
        auto* self = target->self;
        Responder responder = reply_responder(message);
        auto* record = self->find_webview(target->label);
        auto parsed = parse_invoke(webkit_user_message_get_parameters(message));
        if (!parsed) {
            responder.reject(parsed.error().message);
            return;
        }
        auto origin = caller_origin(parsed->document_uri);
        if (!origin) {
            responder.reject(origin.error().message);
            return;
        }
        if (!record || !self->host_) {
            responder.reject("the web view is not ready");
            return;
        }
        self->host_->invoke(IpcCall{record->label, record->window, std::move(*origin),
                                    std::move(parsed->command), std::move(parsed->body),
                                    responder});
    });
    return TRUE;
}

void GtkBackend::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           Target* target) {
    std::fprintf(stderr, "web process of %s ended (%d); reloading\n", target->label.c_str(),
                 int(reason));
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// ------------------------------------------------------------------------------ services

Status GtkBackend::register_shortcut(const KeyCombination& combination) {
    require_main("register_shortcut");
    if (!hotkeys_) {
        auto opened = X11Hotkeys::open([this](const KeyCombination& c, ShortcutState state) {
            run_guarded([&] {
                if (host_) host_->shortcut(c, state);
            });
        });
        if (!opened) return opened.error();
        hotkeys_ = std::move(*opened);
    }
    return hotkeys_->grab(combination);
}

Status GtkBackend::unregister_shortcut(const KeyCombination& combination) {
    require_main("unregister_shortcut");
    if (!hotkeys_) return fail("shortcut not registered");
    return hotkeys_->ungrab(combination);
}

Status GtkBackend::create_tray(TrayOptions options) {
    require_main("create_tray");
    if (trays_.count(options.id)) return fail("a tray labelled " + options.id + " exists");
    std::string id = options.id;
    auto tray = GtkTray::create(std::move(options));
    if (!tray) return tray.error();
    trays_[id] = std::move(*tray);
    return ok();
}

Result<bool> GtkBackend::tray_item_checked(const std::string& tray, const std::string& item) {
    require_main("tray_item_checked");
    auto it = trays_.find(tray);
    if (it == trays_.end()) return fail("tray not found: " + tray);
    return it->second->checked(item);
}

Result<bool> GtkBackend::claim_single_instance(const std::string& identifier,
                                               const std::vector<std::string>& args,
                                               const std::string& cwd) {
    require_main("claim_single_instance");
    auto claim = gtk::claim_single_instance(
        identifier, args, cwd, [this](std::vector<std::string> handed, std::string dir) {
            run_guarded([&] {
                if (host_) host_->second_instance(std::move(handed), std::move(dir));
            });
        });
    if (!claim) return claim.error();
    if (!*claim) return false;
    instance_claim_ = std::move(*claim);
    // The web data of the instance lives under the application's identifier.
    if (!context_ && !identifier.empty()) data_name_ = identifier;
    return true;
}

Result<std::filesystem::path> GtkBackend::config_home() const {
    auto dir = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (dir.empty()) return fail("neither XDG_CONFIG_HOME nor HOME is set");
    return dir;
}

Status GtkBackend::open_display() {
    require_main("open_display");
    if (!gtk_init_check(&argc_, &argv_)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open the display") +
                    (display && *display ? std::string(" ") + display : std::string()));
    }
    if (data_name_.empty()) {
        const char* name = g_get_prgname();
        data_name_ = !settings_.data_name.empty() ? settings_.data_name
                     : name && *name              ? name
                                                  : "shell";
    }
    return ok();
}

Result<std::unique_ptr<Backend>> make_gtk_backend(int argc, char** argv, GtkSettings settings) {
    // The overlay tracker talks Xlib from its own thread.
    XInitThreads();
    return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(argc, argv, std::move(settings)));
}

}  // namespace shell::gtk
