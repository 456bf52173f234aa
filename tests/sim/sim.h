#pragma once
// The simulated back end, as strict as GTK: the program's threads and worker tasks run on real
// threads, a main-thread-only call made from another thread aborts the test, navigations pass
// the navigation handler, and the refusals of the real back end are refused here too. The
// test thread is the main thread: it pumps the loop and advances the clock, which wakes the
// sleepers whose deadline has passed. Windows and web views are records; everything the
// program asks of the platform is recorded.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/backend.h"

namespace sim {

using shell::Json;

struct Terminated {
    int code;
};

struct SimWebView {
    std::string label;
    std::string window;
    shell::WebViewOptions options;
    std::string url;                       // the active address, as WebKit's
    std::vector<std::string> navigations;  // every address the handler was asked about
    std::vector<std::string> evaluated;    // scripts, in order
    shell::PhysicalRect bounds;
    bool visible = true;
    std::vector<bool> visibility_requests;                   // set_webview_visible calls
    bool own = false;                                        // fills its window
    std::shared_ptr<int> native = std::make_shared<int>(0);  // what a popup relates to
};

struct SimWindow {
    shell::WindowOptions options;
    shell::PhysicalSize inner{0, 0};
    shell::PhysicalPosition position{0, 0};
    double scale = 1;
    bool visible = true, minimized = false, maximized = false, fullscreen = false, focused = false;
    std::vector<std::string> webviews;
    bool own_view = false;              // built with a web view filling it
    std::vector<std::string> requests;  // "show", "hide", "unminimize", "focus", "close", ...
    shell::NativeWindow native = 0;
    bool fail_queries = false;  // size, scale and maximized questions fail
    bool fail_scale = false;
};

// A window system the tracker and the overlay talk to, from any thread. Tests set its fields
// while the program's threads sleep. A connection's wait_for_change (see SimBackend) ends when
// what it shows differs from what it showed when the wait began, as an X event would tell.
class SimDesktop : public shell::Desktop {
  public:
    std::mutex mutex;
    struct NativeRecord {
        uint32_t pid = 0;
        std::optional<shell::Rect> client;  // none: the query fails
        std::optional<shell::Rect> frame;
        bool visible = true, minimized = false;
        std::optional<shell::Rect> monitor;
        bool topmost = false, click_through = false, overlay_style = false;
        bool operator==(const NativeRecord&) const = default;
    };
    std::optional<shell::NativeWindow> foreground_window;
    std::map<shell::NativeWindow, NativeRecord> windows;
    std::map<uint32_t, std::string> images;  // pid -> image path
    std::vector<std::string> calls;          // "place_topmost 7 1,2,3,4", "show 7", ...
    int foreground_queries = 0;              // one per tracker pass

    // What the desktop shows, for telling a change; takes the lock.
    struct Picture {
        std::optional<shell::NativeWindow> foreground;
        std::map<shell::NativeWindow, NativeRecord> windows;
        std::map<uint32_t, std::string> images;
        bool operator==(const Picture&) const = default;
    };
    Picture picture();

    std::optional<shell::NativeWindow> foreground() override;
    shell::Result<uint32_t> process_id(shell::NativeWindow window) override;
    shell::Result<std::string> process_image(uint32_t pid) override;
    shell::Result<shell::Rect> client_rect_on_screen(shell::NativeWindow window) override;
    shell::Result<shell::Rect> frame_rect(shell::NativeWindow window) override;
    shell::Result<bool> is_visible(shell::NativeWindow window) override;
    shell::Result<bool> is_minimized(shell::NativeWindow window) override;
    shell::Result<shell::Rect> nearest_monitor(shell::NativeWindow window) override;
    shell::Status place_topmost(shell::NativeWindow window,
                                std::optional<shell::Rect> rect) override;
    shell::Status show_no_activate(shell::NativeWindow window) override;
    shell::Status hide(shell::NativeWindow window) override;
    shell::Status set_overlay_style(shell::NativeWindow window) override;
    shell::Status set_click_through(shell::NativeWindow window, bool click_through) override;
    shell::Status set_foreground(shell::NativeWindow window) override;
    // The shared desktop itself is no connection: wait on one that open_desktop gave.
    bool wait_for_change(std::optional<shell::Clock::time_point> deadline) override;
    void interrupt() override;
};

struct Answer {
    bool ok = false;
    Json value;
};

class SimBackend : public shell::Backend {
  public:
    SimBackend();
    ~SimBackend() override;

    // --- what the program did (read by tests)
    std::map<std::string, SimWindow> windows;
    std::map<std::string, SimWebView> webviews;
    std::vector<std::string> log;  // "create_window main", "destroy pair", ...
    std::vector<std::string> opened_urls;
    std::vector<shell::Notification> notifications;
    std::vector<shell::KeyCombination> grabbed;  // registration order
    std::vector<std::string> shortcut_log;       // "register <id>", "unregister <id>"
    std::optional<shell::TrayOptions> tray;
    std::map<std::string, bool> tray_checks;
    std::optional<int> exit_code;  // set when the loop was asked to quit
    int threads_started = 0;

    // --- how the platform behaves (set by tests)
    std::filesystem::path config_home_dir;  // empty: config_home fails
    uint16_t language = 0x0409;
    int32_t icon_size = 32;
    std::vector<std::string> argv{"/usr/bin/zandrel"};
    bool other_instance = false;  // claim_single_instance finds one running
    bool display = true;          // false: open_display fails, as with no X server
    std::vector<std::pair<std::vector<std::string>, std::string>> handed_over;
    std::set<uint32_t> held_elsewhere;  // combination ids another program holds
    bool fail_tray = false;
    std::set<std::string> fail_window;  // labels whose creation fails
    std::vector<shell::Rect> monitor_rects{{0, 0, 1920, 1080}};
    // The desktop's work area (_NET_WORKAREA): a monitor's is the part of it on that monitor.
    // None: every monitor is all work area.
    std::optional<shell::Rect> work_area;
    std::shared_ptr<SimDesktop> desktop = std::make_shared<SimDesktop>();
    std::function<void()> at_destruction;  // the shell has let go of its back end

    // --- driving (from the test's thread, the main one)
    // Runs the queued tasks until the queue is empty and every thread and worker task of the
    // program sleeps on the clock or has ended. Aborts when one stays busy for long.
    void pump();
    // Moves the clock on, stopping at each deadline on the way: due timers run and due
    // sleepers wake, then pump.
    void advance(std::chrono::milliseconds);
    // Ends the program's threads (their sleeps and waits end early) and waits for them; a
    // thread still running after the bound fails the test.
    void stop_threads(std::chrono::milliseconds bound = std::chrono::seconds(10));
    Answer invoke(const std::string& webview, const shell::CallerOrigin& origin,
                  const std::string& command, shell::InvokeBody body = Json::object());
    bool navigate_from_page(const std::string& webview, const std::string& url);
    shell::NewWindowAnswer request_new_window(const std::string& webview, const std::string& url,
                                              shell::WindowFeatures features = {});
    void user_close(const std::string& window);
    void resize(const std::string& window, shell::PhysicalSize size);
    void set_scale(const std::string& window, double scale);
    void fire(const std::string& window, shell::WindowEvent event);
    void press(const shell::KeyCombination& combination,
               shell::ShortcutState state = shell::ShortcutState::Pressed);
    void second_instance(std::vector<std::string> args, std::string cwd = "/");
    void click_tray(shell::TrayIconEvent event);
    void choose_tray_item(const std::string& id);  // check items flip first
    std::vector<std::string> scripts(const std::string& webview) const;

    // --- shell::Backend
    void attach(shell::BackendHost* host) override;
    shell::Status open_display() override;
    bool is_main_thread() const override;
    bool post(shell::Task task) override;
    bool post_delayed(std::chrono::milliseconds delay, shell::Task task) override;
    shell::Clock::time_point now() const override;
    bool sleep(std::chrono::milliseconds duration) override;
    void spawn_task(shell::Task task) override;
    shell::Status spawn_thread(shell::Task body) override;
    void run(shell::Task on_ready) override;
    void quit() override;
    bool stop(std::chrono::milliseconds bound) override;
    [[noreturn]] void terminate(int code) override;
    void set_asset_source(AssetSource source) override;
    // A connection's wait on the desktop, from a program thread: on the test clock, ended
    // early by a change of the desktop (seen by the main thread whenever it pumps or advances)
    // or by interrupt_desktop for the same connection.
    bool wait_for_desktop(const void* connection, std::optional<shell::Clock::time_point> deadline);
    void interrupt_desktop(const void* connection);

    shell::Status create_window(const shell::WindowOptions& window,
                                const std::optional<shell::WebViewOptions>& webview) override;
    shell::Status add_child_webview(const std::string& window, const shell::WebViewOptions& webview,
                                    shell::LogicalPosition position,
                                    shell::LogicalSize size) override;
    shell::Result<shell::PhysicalSize> inner_size(const std::string& window) override;
    shell::Result<shell::PhysicalSize> min_inner_size(const std::string& window) override;
    shell::Result<shell::PhysicalPosition> outer_position(const std::string& window) override;
    shell::Result<double> scale_factor(const std::string& window) override;
    shell::Result<bool> is_maximized(const std::string& window) override;
    shell::Result<bool> is_visible(const std::string& window) override;
    shell::Result<bool> is_fullscreen(const std::string& window) override;
    shell::Status set_inner_size(const std::string& window, shell::PhysicalSize size) override;
    shell::Status set_outer_position(const std::string& window,
                                     shell::PhysicalPosition position) override;
    shell::Status set_maximized(const std::string& window, bool maximized) override;
    shell::Status set_fullscreen(const std::string& window, bool fullscreen) override;
    shell::Status minimize(const std::string& window) override;
    shell::Status unminimize(const std::string& window) override;
    shell::Status show(const std::string& window) override;
    shell::Status hide(const std::string& window) override;
    shell::Status set_focus(const std::string& window) override;
    shell::Status close(const std::string& window) override;
    shell::Status start_dragging(const std::string& window) override;
    shell::Result<shell::NativeWindow> native_window(const std::string& window) override;
    std::vector<shell::Monitor> monitors() override;
    shell::Result<std::string> webview_url(const std::string& webview) override;
    shell::Status navigate(const std::string& webview, const shell::Url& url) override;
    shell::Status eval(const std::string& webview, const std::string& script) override;
    shell::Status set_webview_bounds(const std::string& webview,
                                     shell::PhysicalRect bounds) override;
    shell::Status set_webview_visible(const std::string& webview, bool visible) override;
    std::unique_ptr<shell::Desktop> open_desktop() override;
    shell::Status register_shortcut(const shell::KeyCombination& combination) override;
    shell::Status unregister_shortcut(const shell::KeyCombination& combination) override;
    shell::Status create_tray(shell::TrayOptions options) override;
    shell::Result<bool> tray_item_checked(const std::string& tray,
                                          const std::string& item) override;
    shell::Status open_url(const std::string& url) override;
    shell::Status show_notification(const shell::Notification& notification) override;
    shell::Result<bool> claim_single_instance(const std::string& identifier,
                                              const std::vector<std::string>& args,
                                              const std::string& cwd) override;
    std::vector<std::string> command_line() const override;
    shell::Result<std::filesystem::path> config_home() const override;
    uint16_t ui_language() const override;
    int32_t icon_metric() const override;

  private:
    struct Sleeper {
        shell::Clock::time_point deadline;
        bool woken = false;
    };
    struct DesktopWaiter {
        const void* connection;
        std::optional<shell::Clock::time_point> deadline;
        SimDesktop::Picture seen;
        bool woken = false, early = false;
    };
    void require_main(const char* call) const;
    // What GTK cannot do before it has a display.
    void require_display(const char* call) const;
    void destroy_window(const std::string& label);
    void load(const std::string& webview, const shell::Url& url);
    void decide(const std::string& webview, const std::string& target, const std::string& before);
    shell::Status start_thread(std::function<void()> body);
    void work();
    void wake_due_locked();
    void wake_changed_desktop_locked();
    std::optional<shell::Clock::time_point> next_deadline_locked() const;

    shell::BackendHost* host_ = nullptr;
    std::thread::id main_thread_;

    // Shared with the program's threads, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<shell::Task> queue_;
    std::deque<shell::Task> tasks_;  // the worker pool's
    std::multimap<shell::Clock::time_point, shell::Task> timers_;
    std::vector<Sleeper*> sleepers_;
    std::vector<DesktopWaiter*> desktop_waiters_;
    std::set<const void*> desktop_interrupts_;  // pending for a connection not waiting
    std::vector<std::thread> threads_;
    size_t workers_ = 0;
    size_t idle_workers_ = 0;  // waiting for a task
    int busy_ = 0;             // threads and tasks running, neither sleeping nor waiting for work
    int live_ = 0;             // threads not yet ended
    shell::Clock::time_point now_;
    bool ended_ = false, stopping_ = false;

    bool running_ = false;
    bool display_open_ = false;
    shell::NativeWindow next_native_ = 100;
    AssetSource assets_;
};

// A test's application: the sim back end and the app built on it. Its end stops the
// program's threads.
struct SimApp {
    SimApp(SimBackend* sim, shell::App app) : sim(sim), app(std::move(app)) {}
    ~SimApp() { shell::tear_down(app); }
    SimApp(const SimApp&) = delete;
    SimApp& operator=(const SimApp&) = delete;

    SimBackend* sim;  // owned by the app
    shell::App app;
};

// The program's own builder and context on a fresh sim back end, services initialised, the
// set-up step not yet run. `prepare` may adjust the back end before the app is built.
SimApp make_program(const std::function<void(SimBackend&)>& prepare = {});
// A bare shell app with the program's context and no services.
SimApp make_bare(const std::function<void(SimBackend&)>& prepare = {});

// Builds a window "main" holding a web view "page" at the address, as the program's main window
// does; false when either fails.
bool build_main_with_page(const shell::App& app,
                          const std::string& address = "https://zandrel.test/");

// "left,top,right,bottom", as the desktop's calls are recorded.
std::string rect_text(const shell::Rect& rect);
// A parsed accelerator; throws on one that does not parse.
shell::KeyCombination combination(const char* text);

// A temporary directory removed at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    std::filesystem::path path;
};

}  // namespace sim
