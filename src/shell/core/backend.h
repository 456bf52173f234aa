#pragma once
// The one interface between the shell and a platform. The gtk back end runs the product; the
// simulated one in tests/sim runs the tests. Windows and web views are named by label. Every
// call below but those marked "any thread" is made on the main thread, and both back ends abort
// with a message naming the call when one is not. The shell reaches the back end only through
// the application handle's main-thread primitive (app.h), which carries calls there.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/desktop.h"
#include "shell/core/geometry.h"
#include "shell/core/ipc.h"
#include "shell/core/result.h"
#include "shell/core/shortcut.h"
#include "shell/core/tray.h"
#include "shell/core/window_options.h"

namespace shell {

// A page's call as the back end received it, before the shell's permission check.
struct IpcCall {
    std::string webview_label;
    std::string window_label;
    CallerOrigin origin;
    std::string command;
    InvokeBody body;
    Responder responder;
};

struct Notification {
    std::string title;
    std::string body;
};

// What the back end reports to the shell; called on the main thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    virtual void window_event(const std::string& label, WindowEvent& event) = 0;
    virtual void invoke(IpcCall call) = 0;
    virtual void shortcut(const KeyCombination& combination, ShortcutState state) = 0;
    virtual void second_instance(std::vector<std::string> args, std::string cwd) = 0;
    // The loop has ended: the services see the exit. Gives the exit code asked for.
    virtual int finish() = 0;
};

using Clock = std::chrono::steady_clock;
using Task = std::function<void()>;

class Backend {
  public:
    virtual ~Backend() = default;

    // --- event loop
    virtual void attach(BackendHost* host) = 0;
    // Opens the window system. Called once, when the services have started: a later start
    // has handed over to the running instance and ended by then, with or without a display.
    virtual Status open_display() = 0;
    virtual bool is_main_thread() const = 0;  // any thread
    // Queues a task for a later turn of the loop; any thread; false once the loop has ended.
    // A task queued before the loop ended still runs, in order, before run returns; a delayed
    // one not yet due is destroyed unrun.
    virtual bool post(Task task) = 0;
    virtual bool post_delayed(std::chrono::milliseconds delay, Task task) = 0;  // as post
    virtual Clock::time_point now() const = 0;                                  // any thread
    // Any thread. False: woken early, the program is ending (stop).
    virtual bool sleep(std::chrono::milliseconds duration) = 0;
    // On a worker thread; a task that blocks never delays another. Any thread.
    virtual void spawn_task(Task task) = 0;
    // A new thread, joined by stop. Any thread; refused once stop has begun.
    virtual Status spawn_thread(Task body) = 0;
    // Runs the loop until quit(); then returns. A quit() before run() makes it return at once.
    virtual void run(Task on_ready) = 0;
    virtual void quit() = 0;  // any thread
    // After run: wakes every sleeper, lets idle workers end, drops tasks not yet taken, and joins
    // the threads and workers, waiting at most `bound` in all. False: some still run.
    virtual bool stop(std::chrono::milliseconds bound) = 0;
    // Ends the process at once with the code, nothing torn down. Any thread.
    [[noreturn]] virtual void terminate(int code) = 0;
    // Where local pages and assets come from (the application's embedded table).
    using AssetSource = std::function<std::optional<std::vector<uint8_t>>(std::string_view key)>;
    virtual void set_asset_source(AssetSource source) = 0;

    // --- windows and web views
    // Refused: a label in use (window or web view), a child web view in a window that holds
    // its own view, a popup's view (one with an opener) anywhere but in a window of its own, a
    // popup whose opener is gone. Every load of a web view's main frame, the first one
    // included, is put to its navigation handler on the main thread on a later turn.
    virtual Status create_window(const WindowOptions& window,
                                 const std::optional<WebViewOptions>& webview) = 0;
    virtual Status add_child_webview(const std::string& window, const WebViewOptions& webview,
                                     LogicalPosition position, LogicalSize size) = 0;

    virtual Result<PhysicalSize> inner_size(const std::string& window) = 0;
    // The least inner size the window system lets the window have (0 x 0: no least size).
    virtual Result<PhysicalSize> min_inner_size(const std::string& window) = 0;
    virtual Result<PhysicalPosition> outer_position(const std::string& window) = 0;
    virtual Result<double> scale_factor(const std::string& window) = 0;
    virtual Result<bool> is_maximized(const std::string& window) = 0;
    virtual Result<bool> is_visible(const std::string& window) = 0;
    virtual Result<bool> is_fullscreen(const std::string& window) = 0;
    virtual Status set_inner_size(const std::string& window, PhysicalSize size) = 0;
    virtual Status set_outer_position(const std::string& window, PhysicalPosition position) = 0;
    virtual Status set_maximized(const std::string& window, bool maximized) = 0;
    virtual Status set_fullscreen(const std::string& window, bool fullscreen) = 0;
    virtual Status minimize(const std::string& window) = 0;
    virtual Status unminimize(const std::string& window) = 0;
    virtual Status show(const std::string& window) = 0;
    virtual Status hide(const std::string& window) = 0;
    // Focus only: never shows a hidden window nor unminimizes one.
    virtual Status set_focus(const std::string& window) = 0;
    virtual Status close(
        const std::string& window) = 0;  // asks; the close-requested event may refuse
    virtual Status start_dragging(const std::string& window) = 0;
    virtual Result<NativeWindow> native_window(const std::string& window) = 0;
    virtual std::vector<Monitor> monitors() = 0;

    virtual Result<std::string> webview_url(const std::string& webview) = 0;
    virtual Status navigate(const std::string& webview, const Url& url) = 0;
    virtual Status eval(const std::string& webview, const std::string& script) = 0;
    // Refused for a view that fills its window.
    virtual Status set_webview_bounds(const std::string& webview, PhysicalRect bounds) = 0;
    virtual Status set_webview_visible(const std::string& webview, bool visible) = 0;

    // --- native window layer (a new connection each call; any thread)
    virtual std::unique_ptr<Desktop> open_desktop() = 0;

    // --- services' platform parts
    virtual Status register_shortcut(const KeyCombination& combination) = 0;
    virtual Status unregister_shortcut(const KeyCombination& combination) = 0;
    virtual Status create_tray(TrayOptions options) = 0;
    virtual Result<bool> tray_item_checked(const std::string& tray, const std::string& item) = 0;
    virtual Status open_url(const std::string& url) = 0;  // the default handler
    virtual Status show_notification(const Notification& notification) = 0;
    // Claims the identifier for this process. False: another instance runs and has been
    // handed args and cwd (or could not be reached); the caller ends the process.
    virtual Result<bool> claim_single_instance(const std::string& identifier,
                                               const std::vector<std::string>& args,
                                               const std::string& cwd) = 0;
    virtual std::vector<std::string> command_line() const = 0;      // as started; any thread
    virtual Result<std::filesystem::path> config_home() const = 0;  // any thread
    virtual uint16_t ui_language() const = 0;                       // a LANGID; any thread
    virtual int32_t icon_metric() const = 0;                        // wanted icon size; any thread
};

// The local origin's address for an asset path ("/bar.html").
Url local_url(std::string_view path);
inline constexpr std::string_view kLocalScheme = "app";
inline constexpr std::string_view kLocalHost = "localhost";

}  // namespace shell
