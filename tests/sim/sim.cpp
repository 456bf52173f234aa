#include "sim.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "app/context.h"
#include "app/main.h"
#include "zandrel_assets.h"

namespace sim {

using namespace shell;

namespace {

Error missing(const std::string& what, const std::string& label) {
    return Error{what + " not found: " + label};
}

std::string rect_text(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

}  // namespace

// ---------------------------------------------------------------- SimDesktop

std::optional<NativeWindow> SimDesktop::foreground() {
    return foreground_window;
}

#define SIM_RECORD(window)                                      \
    auto found = windows.find(window);                          \
    if (found == windows.end()) return Error{"no such window"}; \
    auto& record = found->second;                               \
    (void)record

Result<uint32_t> SimDesktop::process_id(NativeWindow window) {
    SIM_RECORD(window);
    if (record.pid == 0) return Error{"no process"};
    return record.pid;
}

Result<std::string> SimDesktop::process_image(uint32_t pid) {
    auto it = images.find(pid);
    if (it == images.end()) return Error{"no image"};
    return it->second;
}

Result<Rect> SimDesktop::client_rect_on_screen(NativeWindow window) {
    SIM_RECORD(window);
    if (!record.client) return Error{"no client rectangle"};
    return *record.client;
}

Result<Rect> SimDesktop::frame_rect(NativeWindow window) {
    SIM_RECORD(window);
    if (record.frame) return *record.frame;
    if (record.client) return *record.client;
    return Error{"no frame"};
}

Result<bool> SimDesktop::is_visible(NativeWindow window) {
    SIM_RECORD(window);
    return record.visible;
}

Result<bool> SimDesktop::is_minimized(NativeWindow window) {
    SIM_RECORD(window);
    return record.minimized;
}

Result<Rect> SimDesktop::nearest_monitor(NativeWindow window) {
    SIM_RECORD(window);
    if (!record.monitor) return Error{"no monitor"};
    return *record.monitor;
}

Status SimDesktop::place_topmost(NativeWindow window, std::optional<Rect> rect) {
    calls.push_back("place_topmost " + std::to_string(window) +
                    (rect ? " " + rect_text(*rect) : ""));
    SIM_RECORD(window);
    record.topmost = true;
    if (rect) {
        record.client = *rect;
        record.frame = *rect;
    }
    return ok();
}

Status SimDesktop::show_no_activate(NativeWindow window) {
    calls.push_back("show " + std::to_string(window));
    SIM_RECORD(window);
    record.visible = true;
    return ok();
}

Status SimDesktop::hide(NativeWindow window) {
    calls.push_back("hide " + std::to_string(window));
    SIM_RECORD(window);
    record.visible = false;
    return ok();
}

Status SimDesktop::set_overlay_style(NativeWindow window) {
    calls.push_back("overlay_style " + std::to_string(window));
    SIM_RECORD(window);
    record.overlay_style = true;
    return ok();
}

Status SimDesktop::set_click_through(NativeWindow window, bool click_through) {
    calls.push_back(std::string("click_through ") + std::to_string(window) +
                    (click_through ? " on" : " off"));
    SIM_RECORD(window);
    record.click_through = click_through;
    return ok();
}

Status SimDesktop::set_foreground(NativeWindow window) {
    calls.push_back("foreground " + std::to_string(window));
    SIM_RECORD(window);
    foreground_window = window;
    return ok();
}

#undef SIM_RECORD

// ---------------------------------------------------------------- SimBackend

SimBackend::SimBackend() : main_thread_(std::this_thread::get_id()), now_(Clock::time_point{}) {}
SimBackend::~SimBackend() = default;

void SimBackend::attach(BackendHost* host) {
    host_ = host;
}
bool SimBackend::is_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

bool SimBackend::post(Task task) {
    if (ended_) return false;
    queue_.push_back(std::move(task));
    return true;
}

bool SimBackend::post_delayed(std::chrono::milliseconds delay, Task task) {
    if (ended_) return false;
    timers_.emplace(now_ + delay, std::move(task));
    return true;
}

Clock::time_point SimBackend::now() const {
    return now_;
}
void SimBackend::sleep(std::chrono::milliseconds duration) {
    now_ += duration;
}
void SimBackend::spawn_task(Task task) {
    workers_.push_back(std::move(task));
}

Status SimBackend::spawn_thread(Task body) {
    ++threads_started;
    threads.push_back(std::move(body));
    return ok();
}

void SimBackend::run(Task on_ready) {
    running_ = true;
    on_ready();
}

void SimBackend::quit() {
    if (ended_) return;
    ended_ = true;
    running_ = false;
    exit_code = host_ ? host_->finish() : 0;
}

void SimBackend::terminate(int code) {
    exit_code = code;
    ended_ = true;
    throw Terminated{code};
}

void SimBackend::set_asset_source(AssetSource source) {
    assets_ = std::move(source);
}

void SimBackend::pump() {
    for (int rounds = 0; rounds < 10000; ++rounds) {
        if (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            task();
        } else if (!workers_.empty()) {
            auto task = std::move(workers_.front());
            workers_.pop_front();
            task();
        } else {
            return;
        }
    }
}

void SimBackend::advance(std::chrono::milliseconds duration) {
    const auto until = now_ + duration;
    while (!timers_.empty() && timers_.begin()->first <= until) {
        auto it = timers_.begin();
        now_ = std::max(now_, it->first);
        auto task = std::move(it->second);
        timers_.erase(it);
        task();
        pump();
    }
    now_ = until;
    pump();
}

Answer SimBackend::invoke(const std::string& webview, const CallerOrigin& origin,
                          const std::string& command, InvokeBody body) {
    auto answer = std::make_shared<std::optional<Answer>>();
    std::string window;
    if (auto it = webviews.find(webview); it != webviews.end()) window = it->second.window;
    Responder responder([answer](bool ok, const Json& value) { *answer = Answer{ok, value}; });
    host_->invoke(IpcCall{webview, window, origin, command, std::move(body), responder});
    pump();
    if (!*answer) return Answer{false, "no answer"};
    return **answer;
}

bool SimBackend::navigate_from_page(const std::string& webview, const std::string& url) {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return false;
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    bool allow = !it->second.options.on_navigation || it->second.options.on_navigation(*parsed);
    // The handler may have closed windows; look the view up again.
    if (auto again = webviews.find(webview); allow && again != webviews.end()) {
        again->second.url = parsed->href();
    }
    return allow;
}

NewWindowAnswer SimBackend::request_new_window(const std::string& webview, const std::string& url,
                                               WindowFeatures features) {
    auto it = webviews.find(webview);
    if (it == webviews.end() || !it->second.options.on_new_window) return DenyWindow{};
    auto parsed = Url::parse(url);
    if (!parsed) return DenyWindow{};
    if (features.opener.webview_label.empty()) features.opener.webview_label = webview;
    auto handler = it->second.options.on_new_window;
    return handler(*parsed, features);
}

void SimBackend::user_close(const std::string& window) {
    if (!windows.contains(window)) return;
    WindowEvent event = event::CloseRequested{};
    host_->window_event(window, event);
    if (!std::get<event::CloseRequested>(event).refused) destroy_window(window);
}

void SimBackend::destroy_window(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    for (const auto& view : it->second.webviews) webviews.erase(view);
    windows.erase(it);
    log.push_back("destroy " + label);
    WindowEvent event = event::Destroyed{};
    host_->window_event(label, event);
}

void SimBackend::resize(const std::string& window, PhysicalSize size) {
    auto it = windows.find(window);
    if (it == windows.end()) return;
    it->second.inner = size;
    fire(window, event::Resized{size});
}

void SimBackend::set_scale(const std::string& window, double scale) {
    auto it = windows.find(window);
    if (it == windows.end()) return;
    it->second.scale = scale;
    fire(window, event::ScaleFactorChanged{scale, it->second.inner});
}

void SimBackend::fire(const std::string& window, WindowEvent event) {
    host_->window_event(window, event);
    pump();
}

void SimBackend::press(const KeyCombination& combination, ShortcutState state) {
    host_->shortcut(combination, state);
    pump();
}

void SimBackend::second_instance(std::vector<std::string> args, std::string cwd) {
    host_->second_instance(std::move(args), std::move(cwd));
    pump();
}

void SimBackend::click_tray(TrayIconEvent event) {
    if (tray && tray->on_icon) tray->on_icon(event);
    pump();
}

void SimBackend::choose_tray_item(const std::string& id) {
    if (!tray) return;
    if (auto it = tray_checks.find(id); it != tray_checks.end()) it->second = !it->second;
    if (tray->on_menu) tray->on_menu(id);
    pump();
}

std::vector<std::string> SimBackend::scripts(const std::string& webview) const {
    auto it = webviews.find(webview);
    return it == webviews.end() ? std::vector<std::string>{} : it->second.evaluated;
}

Status SimBackend::create_window(const WindowOptions& options,
                                 const std::optional<WebViewOptions>& webview) {
    if (fail_window.contains(options.label)) return Error{"cannot create " + options.label};
    if (windows.contains(options.label)) return Error{"window exists: " + options.label};
    SimWindow window;
    window.options = options;
    const double w = options.inner_size ? options.inner_size->width : 800;
    const double h = options.inner_size ? options.inner_size->height : 600;
    window.inner = {static_cast<uint32_t>(std::lround(w)), static_cast<uint32_t>(std::lround(h))};
    if (options.position) {
        window.position = {static_cast<int32_t>(options.position->x),
                           static_cast<int32_t>(options.position->y)};
    }
    window.visible = options.visible;
    window.focused = options.visible && options.focused;
    window.native = next_native_++;
    desktop->windows[window.native] = SimDesktop::NativeRecord{
        static_cast<uint32_t>(getpid()),
        Rect{window.position.x, window.position.y,
             window.position.x + static_cast<int32_t>(window.inner.width),
             window.position.y + static_cast<int32_t>(window.inner.height)},
        std::nullopt,
        options.visible,
        false,
        monitor_rects.empty() ? std::nullopt : std::optional(monitor_rects[0])};
    if (webview) {
        SimWebView view{webview->label, options.label, *webview, webview->url.href()};
        view.bounds = {{0, 0}, window.inner};
        window.webviews.push_back(webview->label);
        webviews[webview->label] = std::move(view);
    }
    windows[options.label] = std::move(window);
    log.push_back("create_window " + options.label);
    return ok();
}

Status SimBackend::add_child_webview(const std::string& window, const WebViewOptions& webview,
                                     LogicalPosition position, LogicalSize size) {
    auto it = windows.find(window);
    if (it == windows.end()) return missing("window", window);
    if (fail_window.contains(webview.label)) return Error{"cannot create " + webview.label};
    if (webviews.contains(webview.label)) return Error{"web view exists: " + webview.label};
    SimWebView view{webview.label, window, webview, webview.url.href()};
    const double s = it->second.scale;
    view.bounds = {{static_cast<int32_t>(std::lround(position.x * s)),
                    static_cast<int32_t>(std::lround(position.y * s))},
                   {static_cast<uint32_t>(std::lround(size.width * s)),
                    static_cast<uint32_t>(std::lround(size.height * s))}};
    it->second.webviews.push_back(webview.label);
    webviews[webview.label] = std::move(view);
    log.push_back("add_webview " + webview.label);
    return ok();
}

bool SimBackend::has_window(const std::string& label) const {
    return windows.contains(label);
}
bool SimBackend::has_webview(const std::string& label) const {
    return webviews.contains(label);
}

std::optional<std::string> SimBackend::webview_window(const std::string& webview) const {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return std::nullopt;
    return it->second.window;
}

std::vector<std::string> SimBackend::webviews_of(const std::string& window) const {
    auto it = windows.find(window);
    return it == windows.end() ? std::vector<std::string>{} : it->second.webviews;
}

#define SIM_WINDOW(label)                                        \
    auto found = windows.find(label);                            \
    if (found == windows.end()) return missing("window", label); \
    auto& w = found->second

Result<PhysicalSize> SimBackend::inner_size(const std::string& window) {
    SIM_WINDOW(window);
    if (w.fail_queries) return Error{"size unavailable"};
    return w.inner;
}

Result<PhysicalPosition> SimBackend::outer_position(const std::string& window) {
    SIM_WINDOW(window);
    return w.position;
}

Result<double> SimBackend::scale_factor(const std::string& window) {
    SIM_WINDOW(window);
    if (w.fail_queries || w.fail_scale) return Error{"scale unavailable"};
    return w.scale;
}

Result<bool> SimBackend::is_maximized(const std::string& window) {
    SIM_WINDOW(window);
    if (w.fail_queries) return Error{"state unavailable"};
    return w.maximized;
}

Result<bool> SimBackend::is_visible(const std::string& window) {
    SIM_WINDOW(window);
    return w.visible;
}

Result<bool> SimBackend::is_fullscreen(const std::string& window) {
    SIM_WINDOW(window);
    return w.fullscreen;
}

Status SimBackend::set_inner_size(const std::string& window, PhysicalSize size) {
    SIM_WINDOW(window);
    w.requests.push_back("set_size " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
    w.inner = size;
    return ok();
}

Status SimBackend::set_outer_position(const std::string& window, PhysicalPosition position) {
    SIM_WINDOW(window);
    w.requests.push_back("set_position " + std::to_string(position.x) + "," +
                         std::to_string(position.y));
    w.position = position;
    return ok();
}

Status SimBackend::set_maximized(const std::string& window, bool maximized) {
    SIM_WINDOW(window);
    w.requests.push_back(maximized ? "maximize" : "unmaximize");
    w.maximized = maximized;
    return ok();
}

Status SimBackend::set_fullscreen(const std::string& window, bool fullscreen) {
    SIM_WINDOW(window);
    w.requests.push_back(fullscreen ? "fullscreen" : "unfullscreen");
    w.fullscreen = fullscreen;
    return ok();
}

Status SimBackend::minimize(const std::string& window) {
    SIM_WINDOW(window);
    w.requests.push_back("minimize");
    w.minimized = true;
    if (auto d = desktop->windows.find(w.native); d != desktop->windows.end()) {
        d->second.minimized = true;
    }
    return ok();
}

Status SimBackend::unminimize(const std::string& window) {
    SIM_WINDOW(window);
    w.requests.push_back("unminimize");
    w.minimized = false;
    if (auto d = desktop->windows.find(w.native); d != desktop->windows.end()) {
        d->second.minimized = false;
    }
    return ok();
}

Status SimBackend::show(const std::string& window) {
    SIM_WINDOW(window);
    w.requests.push_back("show");
    w.visible = true;
    if (auto d = desktop->windows.find(w.native); d != desktop->windows.end()) {
        d->second.visible = true;
    }
    return ok();
}

Status SimBackend::hide(const std::string& window) {
    SIM_WINDOW(window);
    w.requests.push_back("hide");
    w.visible = false;
    if (auto d = desktop->windows.find(w.native); d != desktop->windows.end()) {
        d->second.visible = false;
    }
    return ok();
}

Status SimBackend::set_focus(const std::string& window) {
    SIM_WINDOW(window);
    w.requests.push_back("focus");
    w.focused = true;
    return ok();
}

Status SimBackend::close(const std::string& window) {
    SIM_WINDOW(window);
    w.requests.push_back("close");
    log.push_back("close " + window);
    user_close(window);
    return ok();
}

Status SimBackend::start_dragging(const std::string& window) {
    SIM_WINDOW(window);
    w.requests.push_back("start_dragging");
    return ok();
}

Result<NativeWindow> SimBackend::native_window(const std::string& window) {
    SIM_WINDOW(window);
    return w.native;
}

#undef SIM_WINDOW

std::vector<Rect> SimBackend::monitors() {
    return monitor_rects;
}

Result<std::string> SimBackend::webview_url(const std::string& webview) {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return missing("web view", webview);
    return it->second.url;
}

Status SimBackend::navigate(const std::string& webview, const Url& url) {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return missing("web view", webview);
    log.push_back("navigate " + webview + " " + url.href());
    it->second.url = url.href();
    return ok();
}

Status SimBackend::eval(const std::string& webview, const std::string& script) {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return missing("web view", webview);
    it->second.evaluated.push_back(script);
    return ok();
}

Status SimBackend::set_webview_bounds(const std::string& webview, PhysicalRect bounds) {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return missing("web view", webview);
    it->second.bounds = bounds;
    return ok();
}

Status SimBackend::set_webview_visible(const std::string& webview, bool visible) {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return missing("web view", webview);
    it->second.visible = visible;
    it->second.visibility_requests.push_back(visible);
    return ok();
}

std::unique_ptr<Desktop> SimBackend::open_desktop() {
    // The desktop the program opens is the test's one, shared.
    return std::make_unique<ForwardingDesktop>(desktop);
}

Status SimBackend::register_shortcut(const KeyCombination& combination) {
    shortcut_log.push_back("register " + std::to_string(combination.id));
    if (held_elsewhere.contains(combination.id)) return Error{"held by another program"};
    grabbed.push_back(combination);
    return ok();
}

Status SimBackend::unregister_shortcut(const KeyCombination& combination) {
    shortcut_log.push_back("unregister " + std::to_string(combination.id));
    auto it = std::find(grabbed.begin(), grabbed.end(), combination);
    if (it == grabbed.end()) return Error{"not registered"};
    grabbed.erase(it);
    return ok();
}

Status SimBackend::create_tray(TrayOptions options) {
    if (fail_tray) return Error{"no tray host"};
    tray_checks.clear();
    for (const auto& entry : options.menu) {
        if (entry.kind == MenuEntry::Kind::Check) tray_checks[entry.id] = entry.checked;
    }
    tray = std::move(options);
    log.push_back("create_tray " + tray->id);
    return ok();
}

Result<bool> SimBackend::tray_item_checked(const std::string& tray_id, const std::string& item) {
    auto it = tray_checks.find(item);
    if (!tray || tray->id != tray_id || it == tray_checks.end()) return Error{"no such item"};
    return it->second;
}

Status SimBackend::open_url(const std::string& url) {
    opened_urls.push_back(url);
    return ok();
}

Status SimBackend::show_notification(const Notification& notification) {
    notifications.push_back(notification);
    return ok();
}

Result<bool> SimBackend::claim_single_instance(const std::string& identifier,
                                               const std::vector<std::string>& args,
                                               const std::string& cwd) {
    if (!other_instance) return true;
    handed_over.emplace_back(args, cwd);
    return false;
}

std::vector<std::string> SimBackend::command_line() const {
    return argv;
}

Result<std::filesystem::path> SimBackend::config_home() const {
    if (config_home_dir.empty()) return Error{"no configuration folder"};
    return config_home_dir;
}

uint16_t SimBackend::ui_language() const {
    return language;
}
int32_t SimBackend::icon_metric() const {
    return icon_size;
}

// ---------------------------------------------------------------- apps for tests

namespace {

struct ProgramHome {
    TempDir dir;
};

SimApp make(bool program, const std::function<void(SimBackend&)>& prepare) {
    auto backend = std::make_unique<SimBackend>();
    SimBackend* sim = backend.get();
    // Each app gets its own configuration home, removed with the process's temp files.
    static thread_local std::vector<std::shared_ptr<TempDir>> homes;
    homes.push_back(std::make_shared<TempDir>());
    sim->config_home_dir = homes.back()->path;
    if (prepare) prepare(*sim);
    auto context = zandrel::build_app_context(zandrel_assets(), sim->icon_size);
    if (program) {
        auto builder = zandrel::make_builder(std::move(backend));
        auto app = builder.build(std::move(context));
        if (!app) throw std::runtime_error(app.error().message);
        return {sim, *app};
    }
    Builder builder(std::move(backend));
    auto app = builder.build(std::move(context));
    if (!app) throw std::runtime_error(app.error().message);
    return {sim, *app};
}

}  // namespace

SimApp make_program(const std::function<void(SimBackend&)>& prepare) {
    return make(true, prepare);
}
SimApp make_bare(const std::function<void(SimBackend&)>& prepare) {
    return make(false, prepare);
}

bool build_main_with_page(const shell::App& app, const std::string& address) {
    auto url = Url::parse(address);
    if (!url || !app.build_window({.label = "main"})) return false;
    return app.window("main")->add_child({.label = "page", .url = *url}, {0, 28}, {800, 572}).ok();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zandrel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

}  // namespace sim
