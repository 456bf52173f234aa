/*
 * Simulates the windowing back end and the desktop for tests, so that a program runs against plain
 * in-memory state and a virtual clock. SimBackend keeps windows, web views, tray, shortcuts and
 * queued work in maps and queues. SimDesktop keeps native window records under its own mutex and
 * is shared with the connections the program opens. The test drives everything from the main
 * thread: advance, fire, press, invoke and the like each end in pump, which runs posted tasks
 * until no program thread or pool task is counted busy. Threads leave that count while sleeping or
 * waiting on the desktop, and it is restored before they wake. stop_threads drops all unrun work
 * and aborts if a thread outlives its bound; make builds either the full program or a bare App
 * over a fresh backend.
 */
#include "sim/sim.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/context.h"
#include "app/main.h"
#include "shell/update/updater.h"
#include "zandrel_assets.h"

namespace sim {

using namespace shell;

namespace {

// Builds the error for an unknown label, e.g. missing("window", "main") gives "window not found:
// main".
Error missing(const std::string& what, const std::string& label) {
    return Error{what + " not found: " + label};
}

}  // namespace

// Formats as "left,top,right,bottom", e.g. {0,0,800,600} gives "0,0,800,600"; used in the
// desktop's call log so tests can compare plain strings.
std::string rect_text(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// Throws rather than returning an empty value, so a shortcut text a test mistypes stops the test
// at once.
KeyCombination combination(const char* text) {
    auto parsed = parse_shortcut(text);
    if (!parsed) throw std::runtime_error(std::string("unparsed ") + text);
    return *parsed;
}

// ---------------------------------------------------------------- SimDesktop

std::optional<NativeWindow> SimDesktop::foreground() {
    // Counts each query so a test can see how often the program polled the foreground window.
    std::lock_guard lock(mutex);
    ++foreground_queries;
    return foreground_window;
}

// Copies the foreground window, window records and images under the lock; wait_for_desktop keeps
// one such snapshot and compares it with a later one to see whether anything changed.
SimDesktop::Picture SimDesktop::picture() {
    std::lock_guard lock(mutex);
    return {foreground_window, windows, images};
}

// Expects the caller to hold mutex already; declares found and record in the caller's scope, so it
// can appear once per function, and (void)record keeps functions that only check existence free of
// unused warnings.
#define SIM_FIND(window)                                        \
    auto found = windows.find(window);                          \
    if (found == windows.end()) return Error{"no such window"}; \
    auto& record = found->second;                               \
    (void)record
// Used by the query methods; the action methods below lock and log the call first and only then
// find the window, so a call on an unknown window still shows in calls.
#define SIM_RECORD(window)       \
    std::lock_guard lock(mutex); \
    SIM_FIND(window)

Result<uint32_t> SimDesktop::process_id(NativeWindow window) {
    SIM_RECORD(window);
    // A pid of 0 stands for a window with no process behind it.
    if (record.pid == 0) return Error{"no process"};
    return record.pid;
}

Result<std::string> SimDesktop::process_image(uint32_t pid) {
    std::lock_guard lock(mutex);
    auto it = images.find(pid);
    if (it == images.end()) return Error{"no image"};
    return it->second;
}

Result<Rect> SimDesktop::client_rect_on_screen(NativeWindow window) {
    SIM_RECORD(window);
    if (!record.client) return Error{"no client rectangle"};
    return *record.client;
}

// A window with no frame rectangle of its own reports its client rectangle as the frame.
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

// With a rectangle, both the client and frame rectangles take it, so later client_rect_on_screen
// and frame_rect agree.
Status SimDesktop::place_topmost(NativeWindow window, std::optional<Rect> rect) {
    std::lock_guard lock(mutex);
    calls.push_back("place_topmost " + std::to_string(window) +
                    (rect ? " " + rect_text(*rect) : ""));
    SIM_FIND(window);
    record.topmost = true;
    if (rect) {
        record.client = *rect;
        record.frame = *rect;
    }
    return ok();
}

Status SimDesktop::show_no_activate(NativeWindow window) {
    std::lock_guard lock(mutex);
    calls.push_back("show " + std::to_string(window));
    SIM_FIND(window);
    record.visible = true;
    return ok();
}

Status SimDesktop::hide(NativeWindow window) {
    std::lock_guard lock(mutex);
    calls.push_back("hide " + std::to_string(window));
    SIM_FIND(window);
    record.visible = false;
    return ok();
}

Status SimDesktop::set_overlay_style(NativeWindow window) {
    std::lock_guard lock(mutex);
    calls.push_back("overlay_style " + std::to_string(window));
    SIM_FIND(window);
    record.overlay_style = true;
    return ok();
}

Status SimDesktop::set_click_through(NativeWindow window, bool click_through) {
    std::lock_guard lock(mutex);
    calls.push_back(std::string("click_through ") + std::to_string(window) +
                    (click_through ? " on" : " off"));
    SIM_FIND(window);
    record.click_through = click_through;
    return ok();
}

Status SimDesktop::set_foreground(NativeWindow window) {
    std::lock_guard lock(mutex);
    calls.push_back("foreground " + std::to_string(window));
    SIM_FIND(window);
    foreground_window = window;
    return ok();
}

#undef SIM_RECORD
#undef SIM_FIND

namespace {
// Declared here so the SimDesktop methods below can call it; both unnamed namespaces of this file
// are the same namespace, so the later definition matches.
[[noreturn]] void fail_loudly(const std::string& message);
}

// Waiting on the shared desktop itself aborts: waits must go through a connection from
// open_desktop, whose wait takes part in the backend's clock and busy count.
bool SimDesktop::wait_for_change(std::optional<Clock::time_point>) {
    fail_loudly("wait_for_change on the shared desktop: open a connection of your own");
}
void SimDesktop::interrupt() {
    fail_loudly("interrupt on the shared desktop: open a connection of your own");
}

// ---------------------------------------------------------------- SimBackend

namespace {

// Long enough for a slow sanitizer build; a thread busy this long is stuck.
constexpr auto kStuck = std::chrono::seconds(30);

// Set first thing on every thread that start_thread or spawn_task starts; sleep and
// wait_for_desktop refuse other threads, since only these are counted in busy_ and would otherwise
// leave pump's count wrong.
thread_local bool on_sim_thread = false;

// GTK holds a window at its least size, whatever size is asked for.
PhysicalSize least_size(const SimWindow& w) {
    // Scales the logical least size to physical pixels with rounding, e.g. 400x300 at scale 1.5
    // gives 600x450; no least size gives 0x0, which at_least leaves without effect.
    if (!w.options.min_inner_size) return {};
    return {static_cast<uint32_t>(std::lround(w.options.min_inner_size->width * w.scale)),
            static_cast<uint32_t>(std::lround(w.options.min_inner_size->height * w.scale))};
}

// Raises each axis on its own, e.g. 500x700 against a least 600x450 gives 600x700.
PhysicalSize at_least(PhysicalSize size, PhysicalSize least) {
    return {std::max(size.width, least.width), std::max(size.height, least.height)};
}

// Flushes before abort so the message is not lost with the unflushed buffer.
[[noreturn]] void fail_loudly(const std::string& message) {
    std::fprintf(stderr, "sim: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// What the real back end does with an exception leaving a thread, and with the sim's own.
void run_body(const std::function<void()>& body) {
    // Terminated is the exception terminate throws to unwind a thread, so it ends the thread
    // quietly; other standard exceptions are printed and the thread ends normally; anything else
    // aborts the test.
    try {
        body();
    } catch (const Terminated&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread failed: %s\n", e.what());
    } catch (...) {
        fail_loudly("an exception of no known type left a thread");
    }
}

}  // namespace

// The constructing thread becomes the main thread for every require_main check; the virtual clock
// starts at the clock's epoch, so all times are offsets from it.
SimBackend::SimBackend() : main_thread_(std::this_thread::get_id()), now_(Clock::time_point{}) {}
// Threads end first, with stop_threads' default bound, so the at_destruction hook runs when no
// program thread can still touch the backend.
SimBackend::~SimBackend() {
    stop_threads();
    if (at_destruction) at_destruction();
}

void SimBackend::require_main(const char* call) const {
    if (!is_main_thread())
        fail_loudly(std::string("Backend::") + call + " called off the main thread");
}

// Calls that need a display abort both off the main thread and before open_display succeeded.
void SimBackend::require_display(const char* call) const {
    require_main(call);
    if (!display_open_) fail_loudly(std::string("Backend::") + call + " before open_display");
}

void SimBackend::attach(BackendHost* host) {
    require_main("attach");
    host_ = host;
}

Status SimBackend::open_display() {
    require_main("open_display");
    if (display_open_) fail_loudly("the display was opened twice");
    // The test's display flag decides whether opening succeeds; false gives an error the program
    // must handle, while a second open aborts.
    if (!display) return Error{"cannot open the display"};
    display_open_ = true;
    return ok();
}
bool SimBackend::is_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

// Refused once quit, terminate or stop has set ended_; notifying wakes a pump waiting for work.
bool SimBackend::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        queue_.push_back(std::move(task));
    }
    changed_.notify_all();
    return true;
}

// Keyed by virtual time, e.g. now_ 100ms plus 50ms gives 150ms; the multimap keeps equal times in
// posting order. Nothing is notified, since timers run only from advance.
bool SimBackend::post_delayed(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    timers_.emplace(now_ + delay, std::move(task));
    return true;
}

Clock::time_point SimBackend::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool SimBackend::sleep(std::chrono::milliseconds duration) {
    // A zero or negative duration returns at once, without yielding or moving the clock.
    if (duration.count() <= 0) return true;
    std::unique_lock lock(mutex_);
    // On the main thread the clock jumps and due sleepers and waiters wake, but no timer runs
    // here; timers run only from advance.
    if (is_main_thread()) {
        // The loop stands still meanwhile, as it would.
        now_ += duration;
        wake_due_locked();
        return true;
    }
    // Only a program thread may block here, since only its busy slot can be given up.
    if (!on_sim_thread) fail_loudly("sleep on a thread the program did not start");
    if (stopping_) return false;
    // The Sleeper lives on this stack; it is erased from sleepers_ before either return, so the
    // list never holds a dangling pointer.
    Sleeper me{now_ + duration};
    sleepers_.push_back(&me);
    // Giving up the busy slot lets pump return while this thread sleeps; wake_due_locked takes the
    // slot back on its behalf before the wake.
    --busy_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return me.woken || stopping_; });
    std::erase(sleepers_, &me);
    // Woken only by stopping: the busy slot is taken again so the count stays right until the
    // thread ends, and false tells the body to stop.
    if (!me.woken) {
        ++busy_;  // running again, to end
        return false;
    }
    return true;
}

// Caller holds mutex_. Each sleeper or desktop waiter whose deadline is due is marked woken and
// counted busy at once, e.g. with now_ 100ms a sleeper due at 100ms wakes and one due at 101ms
// does not.
void SimBackend::wake_due_locked() {
    bool woke = false;
    for (auto* sleeper : sleepers_) {
        if (!sleeper->woken && sleeper->deadline <= now_) {
            sleeper->woken = true;
            ++busy_;  // counted before it runs, so that pump waits for it
            woke = true;
        }
    }
    // A desktop waiter woken by its deadline keeps early false, so its wait_for_desktop returns
    // false as a timeout.
    for (auto* waiter : desktop_waiters_) {
        if (!waiter->woken && waiter->deadline && *waiter->deadline <= now_) {
            waiter->woken = true;
            ++busy_;
            woke = true;
        }
    }
    if (woke) changed_.notify_all();
}

// Earliest of the first timer and every unwoken sleeper or timed desktop waiter, e.g. a timer at
// 50ms and a sleeper at 30ms give 30ms; nullopt when nothing is scheduled.
std::optional<Clock::time_point> SimBackend::next_deadline_locked() const {
    std::optional<Clock::time_point> next;
    if (!timers_.empty()) next = timers_.begin()->first;
    for (const auto* sleeper : sleepers_) {
        if (!sleeper->woken && (!next || sleeper->deadline < *next)) next = sleeper->deadline;
    }
    for (const auto* waiter : desktop_waiters_) {
        if (!waiter->woken && waiter->deadline && (!next || *waiter->deadline < *next)) {
            next = waiter->deadline;
        }
    }
    return next;
}

// Refused once stopping. The lock is held across emplace_back and the count increments, so the new
// thread's own decrement, which needs the lock, cannot run before its counts are raised.
Status SimBackend::start_thread(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (stopping_) return Error{"cannot start a thread: the test is ending"};
    try {
        threads_.emplace_back([this, body = std::move(body)] {
            on_sim_thread = true;
            body();
            {
                std::lock_guard done(mutex_);
                // Both counts drop together: the thread is no longer busy for pump nor alive for
                // stop_threads.
                --busy_;
                --live_;
            }
            changed_.notify_all();
        });
    } catch (const std::system_error& e) {
        // A thread that cannot be started leaves busy_ and live_ untouched and reports an error.
        return Error{std::string("cannot start a thread: ") + e.what()};
    }
    ++busy_;
    ++live_;
    return ok();
}

// busy_ counts tasks, not workers: each task holds one slot from here until work has run it.
// Dropped silently once stopping.
void SimBackend::spawn_task(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    ++busy_;  // until it has run
    // As the real pool: one worker more whenever no idle one is left to take the task.
    if (tasks_.size() > idle_workers_) {
        ++workers_;
        threads_.emplace_back([this] {
            on_sim_thread = true;
            work();
            {
                std::lock_guard done(mutex_);
                --live_;
            }
            changed_.notify_all();
        });
        ++live_;
    }
    changed_.notify_all();
}

// Runs tasks until stopping; idle_workers_ counts it only while it waits, which spawn_task uses to
// decide whether a new worker is needed. Tasks still queued at stopping are left for stop_threads
// to drop.
void SimBackend::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ++idle_workers_;
            changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            --idle_workers_;
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_body(task);
        // The task and its captures are destroyed before busy_ drops, so pump cannot return while
        // they are still alive.
        task = nullptr;
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        changed_.notify_all();
    }
}

// Wraps the body in run_body so exceptions end the thread as described there; threads_started
// counts only successful starts.
Status SimBackend::spawn_thread(Task body) {
    auto started = start_thread([body = std::move(body)] { run_body(body); });
    if (started) {
        std::lock_guard lock(mutex_);
        ++threads_started;
    }
    return started;
}

// Always true: a thread that outlives the bound aborts the test instead of making stop fail.
bool SimBackend::stop(std::chrono::milliseconds bound) {
    require_main("stop");
    stop_threads(bound);
    return true;
}

// Takes every queue, timer and thread out under the lock and sets stopping_ so sleepers, desktop
// waiters and idle workers all wake; later posts and spawns are refused.
void SimBackend::stop_threads(std::chrono::milliseconds bound) {
    std::deque<Task> queue, tasks;
    std::multimap<Clock::time_point, Task> timers;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ended_ = true;
        queue.swap(queue_);
        tasks.swap(tasks_);
        timers.swap(timers_);
        threads.swap(threads_);
    }
    changed_.notify_all();
    // Dropped unrun: a thread waiting for one of them hears of a broken promise.
    queue.clear();
    tasks.clear();
    timers.clear();
    {
        std::unique_lock lock(mutex_);
        // bound is real time; live_ falls as each thread returns. A second call, as from the
        // destructor after stop, finds nothing to drop and no thread alive.
        if (!changed_.wait_for(lock, bound, [&] { return live_ == 0; })) {
            fail_loudly("a thread of the program did not end with the test");
        }
    }
    for (auto& thread : threads) thread.join();
}

// No loop runs here: on_ready is called once, and the test then drives the program with pump and
// advance.
void SimBackend::run(Task on_ready) {
    require_main("run");
    running_ = true;
    on_ready();
}

void SimBackend::quit() {
    // Any thread, as GTK's: from elsewhere the loop ends on its next turn.
    if (!is_main_thread()) {
        (void)post([this] { quit(); });
        return;
    }
    std::deque<Task> queue;
    std::multimap<Clock::time_point, Task> timers;
    {
        std::lock_guard lock(mutex_);
        // Only the first quit acts; ended_ also makes later posts fail, including posts from the
        // tasks run below.
        if (ended_) return;
        ended_ = true;
        queue.swap(queue_);
        timers.swap(timers_);
    }
    // As the GTK back end's loop: what was queued before the loop ended still runs, in order;
    // timers not yet due are dropped unrun.
    timers.clear();
    // Runs outside the lock, in posting order; the exit code comes from the host only after they
    // have run.
    for (auto& task : queue) task();
    queue.clear();
    running_ = false;
    exit_code = host_ ? host_->finish() : 0;
}

// Marks the backend ended and unwinds the calling thread; run_body catches Terminated silently,
// while on the main thread it reaches the test.
void SimBackend::terminate(int code) {
    {
        std::lock_guard lock(mutex_);
        exit_code = code;
        ended_ = true;
    }
    throw Terminated{code};
}

void SimBackend::set_asset_source(AssetSource source) {
    require_main("set_asset_source");
    assets_ = std::move(source);
}

// Runs posted tasks on the main thread until the queue is empty and busy_ is 0. It returns after
// 100000 rounds even if work remains, so a task that keeps reposting itself cannot hang the test.
void SimBackend::pump() {
    require_main("pump");
    std::unique_lock lock(mutex_);
    for (int rounds = 0; rounds < 100000; ++rounds) {
        if (!queue_.empty()) {
            {
                // The task is destroyed inside this block, before the lock is taken again, so its
                // destructor runs unlocked.
                auto task = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                task();
            }
            lock.lock();
            continue;
        }
        // What the main thread changed on the desktop reaches the connections waiting on it.
        wake_changed_desktop_locked();
        if (busy_ == 0) return;
        // kStuck is real time: a thread neither ending nor blocking in sleep or wait_for_desktop
        // within it aborts the test.
        if (!changed_.wait_for(lock, kStuck, [&] { return !queue_.empty() || busy_ == 0; })) {
            fail_loudly(
                "a thread or task of the program neither ended nor slept nor waited for "
                "the main thread");
        }
    }
}

// Steps the clock from deadline to deadline up to now_ plus duration, running at most one due
// timer per step and pumping after each. E.g. now 0, advance 100ms, timers at 30 and 60: step to
// 30, run, pump; step to 60, run, pump; set now_ to 100; pump. Timers at equal times run one per
// step.
void SimBackend::advance(std::chrono::milliseconds duration) {
    require_main("advance");
    std::unique_lock lock(mutex_);
    const auto until = now_ + duration;
    // Without this pump a desktop waiter could reach its deadline and time out before noticing a
    // change the test already made.
    if (!desktop_waiters_.empty()) {
        // What the test changed on the desktop is seen before the clock moves on.
        lock.unlock();
        pump();
        lock.lock();
    }
    for (;;) {
        auto next = next_deadline_locked();
        if (!next || *next > until) break;
        // Keeps the clock from going back when a deadline is already past.
        now_ = std::max(now_, *next);
        wake_due_locked();
        Task timer;
        if (!timers_.empty() && timers_.begin()->first <= now_) {
            timer = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
        }
        lock.unlock();
        if (timer) timer();
        timer = nullptr;
        pump();
        lock.lock();
    }
    // The clock always ends at the requested time, even with nothing scheduled.
    now_ = std::max(now_, until);
    lock.unlock();
    pump();
}

// Simulates a page's call: the answer sits in a shared optional behind a shared mutex, since the
// responder may answer from any thread and outlive this call. If nothing answered during the pump,
// e.g. the work sleeps on a program thread, the result is {false, "no answer"}. An unknown web
// view gets an empty window label.
Answer SimBackend::invoke(const std::string& webview, const CallerOrigin& origin,
                          const std::string& command, InvokeBody body) {
    require_main("invoke (a page's call)");
    auto answer = std::make_shared<std::optional<Answer>>();
    auto guard = std::make_shared<std::mutex>();
    std::string window;
    if (auto it = webviews.find(webview); it != webviews.end()) window = it->second.window;
    // Answered from any thread, as a real page's call may be.
    Responder responder([answer, guard](bool ok, const Json& value) {
        std::lock_guard lock(*guard);
        *answer = Answer{ok, value};
    });
    host_->invoke(IpcCall{webview, window, origin, command, std::move(body), responder});
    pump();
    std::lock_guard lock(*guard);
    if (!*answer) return Answer{false, "no answer"};
    return **answer;
}

// A navigation the page starts itself: the handler decides synchronously, and the attempt is
// recorded even when refused or when the URL is unparsed only if it parses.
bool SimBackend::navigate_from_page(const std::string& webview, const std::string& url) {
    require_main("navigate_from_page");
    auto it = webviews.find(webview);
    if (it == webviews.end()) return false;
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    it->second.navigations.push_back(parsed->href());
    auto handler = it->second.options.on_navigation;  // the handler may close the view
    bool allow = !handler || handler(*parsed);
    // Looked up again because the handler may have erased the view, invalidating it.
    if (auto again = webviews.find(webview); allow && again != webviews.end()) {
        again->second.url = parsed->href();
    }
    return allow;
}

// A load the program asked for: the active address changes at once, and the navigation
// handler decides on a later turn, as WebKit's decide-policy does; a refusal goes back to the
// address before.
void SimBackend::load(const std::string& webview, const Url& url) {
    // at() throws for an unknown label; callers pass only a label they just inserted or found.
    auto& view = webviews.at(webview);
    const std::string before = view.url;
    view.url = url.href();
    (void)post([this, webview, target = url.href(), before] { decide(webview, target, before); });
}

// Restores the address before only if the view still shows this target. E.g. load A then B before
// a pump: the view shows B, so a refusal of A leaves B. A target that does not parse counts as
// refused when a handler exists.
void SimBackend::decide(const std::string& webview, const std::string& target,
                        const std::string& before) {
    auto it = webviews.find(webview);
    if (it == webviews.end()) return;
    it->second.navigations.push_back(target);
    auto handler = it->second.options.on_navigation;
    auto parsed = Url::parse(target);
    const bool allow = !handler || (parsed && handler(*parsed));
    if (auto again = webviews.find(webview); !allow && again != webviews.end()) {
        if (again->second.url == target) again->second.url = before;
    }
}

// Denied with no view, no handler or an unparsed URL; otherwise the handler sees features whose
// opener is this view's label and native window.
NewWindowAnswer SimBackend::request_new_window(const std::string& webview, const std::string& url,
                                               WindowFeatures features) {
    require_main("request_new_window");
    auto it = webviews.find(webview);
    if (it == webviews.end() || !it->second.options.on_new_window) return DenyWindow{};
    auto parsed = Url::parse(url);
    if (!parsed) return DenyWindow{};
    features.opener.webview_label = webview;
    features.opener.native = it->second.native;
    auto handler = it->second.options.on_new_window;
    auto answer = handler(*parsed, features);
    // As the real back end: only a popup made for this request, filling its window, is used.
    if (auto* made = std::get_if<CreatedWindow>(&answer)) {
        auto popup = webviews.find(made->label);
        auto opener = webviews.find(webview);
        if (popup == webviews.end() || opener == webviews.end() || !popup->second.own ||
            !popup->second.options.opener ||
            popup->second.options.opener->native != opener->second.native) {
            std::fprintf(stderr, "new window %s is not a popup of %s: denied\n",
                         made->label.c_str(), webview.c_str());
            return DenyWindow{};
        }
    }
    return answer;
}

// The event goes to the host by reference so it can set refused; only an unrefused close destroys
// the window.
void SimBackend::user_close(const std::string& window) {
    require_main("user_close");
    if (!windows.contains(window)) return;
    WindowEvent event = event::CloseRequested{};
    host_->window_event(window, event);
    if (!std::get<event::CloseRequested>(event).refused) destroy_window(window);
}

// Removes the window's web views and the window before the Destroyed event, so a handler sees the
// window already gone.
void SimBackend::destroy_window(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    for (const auto& view : it->second.webviews) webviews.erase(view);
    windows.erase(it);
    log.push_back("destroy " + label);
    WindowEvent event = event::Destroyed{};
    host_->window_event(label, event);
}

// Stores the size as given, not raised to the least size as set_inner_size does, then fires
// Resized and pumps.
void SimBackend::resize(const std::string& window, PhysicalSize size) {
    require_main("resize");
    auto it = windows.find(window);
    if (it == windows.end()) return;
    it->second.inner = size;
    fire(window, event::Resized{size});
}

void SimBackend::set_scale(const std::string& window, double scale) {
    require_main("set_scale");
    auto it = windows.find(window);
    if (it == windows.end()) return;
    // The event carries the new scale with the unchanged physical inner size.
    it->second.scale = scale;
    fire(window, event::ScaleFactorChanged{scale, it->second.inner});
}

// The event is passed by value, so any change the host makes to it is not seen here.
void SimBackend::fire(const std::string& window, WindowEvent event) {
    require_main("fire");
    host_->window_event(window, event);
    pump();
}

void SimBackend::press(const KeyCombination& combination, ShortcutState state) {
    require_main("press");
    host_->shortcut(combination, state);
    pump();
}

void SimBackend::second_instance(std::vector<std::string> args, std::string cwd) {
    require_main("second_instance");
    host_->second_instance(std::move(args), std::move(cwd));
    pump();
}

void SimBackend::click_tray(TrayIconEvent event) {
    require_main("click_tray");
    if (tray && tray->on_icon) tray->on_icon(event);
    pump();
}

// A check item flips before the menu handler runs, so the handler reading tray_item_checked sees
// the new state; ids that are not check items are left alone.
void SimBackend::choose_tray_item(const std::string& id) {
    require_main("choose_tray_item");
    if (!tray) return;
    if (auto it = tray_checks.find(id); it != tray_checks.end()) it->second = !it->second;
    if (tray->on_menu) tray->on_menu(id);
    pump();
}

std::vector<std::string> SimBackend::scripts(const std::string& webview) const {
    require_main("scripts");
    auto it = webviews.find(webview);
    return it == webviews.end() ? std::vector<std::string>{} : it->second.evaluated;
}

// Checks in order: label, a test-chosen failure in fail_window, duplicate window, then the web
// view's label, duplicate and opener, which must still exist with the same native handle. Nothing
// is created when any check fails.
Status SimBackend::create_window(const WindowOptions& options,
                                 const std::optional<WebViewOptions>& webview) {
    require_display("create_window");
    if (options.label.empty()) return Error{"a window needs a label"};
    if (fail_window.contains(options.label)) return Error{"cannot create " + options.label};
    if (windows.contains(options.label)) {
        return Error{"a window labelled " + options.label + " exists"};
    }
    if (webview) {
        if (webview->label.empty()) return Error{"a web view needs a label"};
        if (webviews.contains(webview->label)) {
            return Error{"a webview labelled " + webview->label + " exists"};
        }
        if (webview->opener) {
            auto opener = webviews.find(webview->opener->webview_label);
            if (opener == webviews.end() || !webview->opener->native ||
                webview->opener->native != opener->second.native) {
                return Error{"the opener web view is gone: " + webview->opener->webview_label};
            }
        }
    }
    SimWindow window;
    window.options = options;
    // The requested numbers are rounded and used as physical pixels, 800x600 when none is given,
    // then raised to the least size, e.g. 799.6x300 with least 600x450 gives 800x450.
    const double w = options.inner_size ? options.inner_size->width : 800;
    const double h = options.inner_size ? options.inner_size->height : 600;
    window.inner =
        at_least({static_cast<uint32_t>(std::lround(w)), static_cast<uint32_t>(std::lround(h))},
                 least_size(window));
    if (options.position) {
        window.position = {static_cast<int32_t>(options.position->x),
                           static_cast<int32_t>(options.position->y)};
    }
    window.visible = options.visible;
    window.focused = options.visible && options.focused;
    // Native handles only increase, so a destroyed window's handle is never reused.
    window.native = next_native_++;
    {
        std::lock_guard lock(desktop->mutex);
        // The desktop record gets this process's id, a client rectangle from position and size,
        // e.g. (10,20) with 800x600 giving 10,20,810,620, and the first monitor if any.
        desktop->windows[window.native] = SimDesktop::NativeRecord{
            static_cast<uint32_t>(getpid()),
            Rect{window.position.x, window.position.y,
                 window.position.x + static_cast<int32_t>(window.inner.width),
                 window.position.y + static_cast<int32_t>(window.inner.height)},
            std::nullopt,
            options.visible,
            false,
            monitor_rects.empty() ? std::nullopt : std::optional(monitor_rects[0])};
    }
    if (webview) {
        // A window's own web view fills it from the origin and marks the window as holding one,
        // which add_child_webview then refuses.
        SimWebView view{webview->label, options.label, *webview};
        view.bounds = {{0, 0}, window.inner};
        view.own = true;
        window.own_view = true;
        window.webviews.push_back(webview->label);
        webviews[webview->label] = std::move(view);
    }
    windows[options.label] = std::move(window);
    log.push_back("create_window " + options.label);
    // Loaded only after both maps hold the view, since load looks it up with at().
    if (webview) load(webview->label, webview->url);
    return ok();
}

// Child views go only into windows without their own view and never as popups. Bounds scale
// logical to physical, e.g. (0,28) with 800x572 at scale 2 gives (0,56) with 1600x1144.
Status SimBackend::add_child_webview(const std::string& window, const WebViewOptions& webview,
                                     LogicalPosition position, LogicalSize size) {
    require_display("add_child_webview");
    auto it = windows.find(window);
    if (it == windows.end()) return missing("window", window);
    if (it->second.own_view) return Error{"window " + window + " holds its own web view"};
    if (webview.opener) return Error{"a popup web view needs a window of its own"};
    if (webview.label.empty()) return Error{"a web view needs a label"};
    if (fail_window.contains(webview.label)) return Error{"cannot create " + webview.label};
    if (webviews.contains(webview.label)) {
        return Error{"a webview labelled " + webview.label + " exists"};
    }
    SimWebView view{webview.label, window, webview};
    const double s = it->second.scale;
    view.bounds = {{static_cast<int32_t>(std::lround(position.x * s)),
                    static_cast<int32_t>(std::lround(position.y * s))},
                   {static_cast<uint32_t>(std::lround(size.width * s)),
                    static_cast<uint32_t>(std::lround(size.height * s))}};
    it->second.webviews.push_back(webview.label);
    webviews[webview.label] = std::move(view);
    log.push_back("add_webview " + webview.label);
    load(webview.label, webview.url);
    return ok();
}

// Declares found and w in the calling method, returning the missing-window error for an unknown
// label.
#define SIM_WINDOW(call, label)                                  \
    require_main(call);                                          \
    auto found = windows.find(label);                            \
    if (found == windows.end()) return missing("window", label); \
    auto& w = found->second

// Declares it and view in the calling method, returning the missing-web-view error for an unknown
// label.
#define SIM_WEBVIEW(call, label)                                 \
    require_main(call);                                          \
    auto it = webviews.find(label);                              \
    if (it == webviews.end()) return missing("web view", label); \
    auto& view = it->second

namespace {

// Changes a desktop record under the desktop's lock; a handle with no record is left alone.
void set_native(SimDesktop& desktop, NativeWindow native,
                const std::function<void(SimDesktop::NativeRecord&)>& change) {
    std::lock_guard lock(desktop.mutex);
    if (auto d = desktop.windows.find(native); d != desktop.windows.end()) change(d->second);
}

}  // namespace

Result<PhysicalSize> SimBackend::inner_size(const std::string& window) {
    SIM_WINDOW("inner_size", window);
    // fail_queries lets a test make size, scale and maximized queries fail on one window.
    if (w.fail_queries) return Error{"size unavailable"};
    return w.inner;
}

// Physical least size, or 0x0 when the window has none.
Result<PhysicalSize> SimBackend::min_inner_size(const std::string& window) {
    SIM_WINDOW("min_inner_size", window);
    return least_size(w);
}

Result<PhysicalPosition> SimBackend::outer_position(const std::string& window) {
    SIM_WINDOW("outer_position", window);
    return w.position;
}

Result<double> SimBackend::scale_factor(const std::string& window) {
    SIM_WINDOW("scale_factor", window);
    if (w.fail_queries || w.fail_scale) return Error{"scale unavailable"};
    return w.scale;
}

Result<bool> SimBackend::is_maximized(const std::string& window) {
    SIM_WINDOW("is_maximized", window);
    if (w.fail_queries) return Error{"state unavailable"};
    return w.maximized;
}

Result<bool> SimBackend::is_visible(const std::string& window) {
    SIM_WINDOW("is_visible", window);
    return w.visible;
}

Result<bool> SimBackend::is_fullscreen(const std::string& window) {
    SIM_WINDOW("is_fullscreen", window);
    return w.fullscreen;
}

// The request is logged as asked before clamping, e.g. 300x200 with least 600x450 logs "set_size
// 300x200" and stores 600x450.
Status SimBackend::set_inner_size(const std::string& window, PhysicalSize size) {
    SIM_WINDOW("set_inner_size", window);
    w.requests.push_back("set_size " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
    w.inner = at_least(size, least_size(w));
    return ok();
}

Status SimBackend::set_outer_position(const std::string& window, PhysicalPosition position) {
    SIM_WINDOW("set_outer_position", window);
    w.requests.push_back("set_position " + std::to_string(position.x) + "," +
                         std::to_string(position.y));
    w.position = position;
    return ok();
}

Status SimBackend::set_maximized(const std::string& window, bool maximized) {
    SIM_WINDOW("set_maximized", window);
    w.requests.push_back(maximized ? "maximize" : "unmaximize");
    w.maximized = maximized;
    return ok();
}

Status SimBackend::set_fullscreen(const std::string& window, bool fullscreen) {
    SIM_WINDOW("set_fullscreen", window);
    w.requests.push_back(fullscreen ? "fullscreen" : "unfullscreen");
    w.fullscreen = fullscreen;
    return ok();
}

// Minimizing also drops focus and mirrors the state into the desktop record.
Status SimBackend::minimize(const std::string& window) {
    SIM_WINDOW("minimize", window);
    w.requests.push_back("minimize");
    w.minimized = true;
    w.focused = false;
    set_native(*desktop, w.native, [](auto& record) { record.minimized = true; });
    return ok();
}

// Focus is not restored; set_focus must follow for that.
Status SimBackend::unminimize(const std::string& window) {
    SIM_WINDOW("unminimize", window);
    w.requests.push_back("unminimize");
    w.minimized = false;
    set_native(*desktop, w.native, [](auto& record) { record.minimized = false; });
    return ok();
}

Status SimBackend::show(const std::string& window) {
    SIM_WINDOW("show", window);
    w.requests.push_back("show");
    w.visible = true;
    set_native(*desktop, w.native, [](auto& record) { record.visible = true; });
    return ok();
}

Status SimBackend::hide(const std::string& window) {
    SIM_WINDOW("hide", window);
    w.requests.push_back("hide");
    w.visible = false;
    w.focused = false;
    set_native(*desktop, w.native, [](auto& record) { record.visible = false; });
    return ok();
}

// Focus only: a hidden window stays hidden and a minimized one minimized, and neither takes
// the focus (a window system gives none to a window that is not on screen).
Status SimBackend::set_focus(const std::string& window) {
    SIM_WINDOW("set_focus", window);
    w.requests.push_back("focus");
    if (w.visible && !w.minimized) w.focused = true;
    return ok();
}

// Goes through user_close, so the host may refuse; the result is ok either way.
Status SimBackend::close(const std::string& window) {
    SIM_WINDOW("close", window);
    w.requests.push_back("close");
    log.push_back("close " + window);
    user_close(window);
    return ok();
}

Status SimBackend::start_dragging(const std::string& window) {
    SIM_WINDOW("start_dragging", window);
    w.requests.push_back("start_dragging");
    return ok();
}

Result<NativeWindow> SimBackend::native_window(const std::string& window) {
    SIM_WINDOW("native_window", window);
    return w.native;
}

// Each monitor's work area is its overlap with work_area, or the whole monitor when there is no
// work_area or no overlap.
std::vector<shell::Monitor> SimBackend::monitors() {
    require_display("monitors");
    std::vector<shell::Monitor> out;
    for (const auto& m : monitor_rects) {
        auto cut = work_area ? shell::intersect(m, *work_area) : std::nullopt;
        out.push_back({m, cut.value_or(m)});
    }
    return out;
}

Result<std::string> SimBackend::webview_url(const std::string& webview) {
    SIM_WEBVIEW("webview_url", webview);
    return view.url;
}

Status SimBackend::navigate(const std::string& webview, const Url& url) {
    SIM_WEBVIEW("navigate", webview);
    // The view was only looked up to reject an unknown label.
    log.push_back("navigate " + webview + " " + url.href());
    (void)view;
    load(webview, url);
    return ok();
}

// Scripts are recorded, not run; tests read them back with scripts.
Status SimBackend::eval(const std::string& webview, const std::string& script) {
    SIM_WEBVIEW("eval", webview);
    view.evaluated.push_back(script);
    return ok();
}

Status SimBackend::set_webview_bounds(const std::string& webview, PhysicalRect bounds) {
    SIM_WEBVIEW("set_webview_bounds", webview);
    // A view that fills its own window cannot be placed.
    if (view.own) return Error{"webview " + webview + " fills its window"};
    view.bounds = bounds;
    return ok();
}

Status SimBackend::set_webview_visible(const std::string& webview, bool visible) {
    SIM_WEBVIEW("set_webview_visible", webview);
    view.visible = visible;
    view.visibility_requests.push_back(visible);
    return ok();
}

#undef SIM_WINDOW
#undef SIM_WEBVIEW

namespace {

// A connection of the program's own to the test's desktop: the queries and actions are the
// shared desktop's, the wait is this connection's.
class SimConnection final : public ForwardingDesktop {
  public:
    SimConnection(SimBackend& sim, std::shared_ptr<SimDesktop> desktop)
        : ForwardingDesktop(std::move(desktop)), sim_(sim) {}
    // The connection's own address identifies its wait and any interrupt sent to it.
    bool wait_for_change(std::optional<Clock::time_point> deadline) override {
        return sim_.wait_for_desktop(this, deadline);
    }
    void interrupt() override { sim_.interrupt_desktop(this); }

  private:
    SimBackend& sim_;
};

}  // namespace

std::unique_ptr<Desktop> SimBackend::open_desktop() {
    // The desktop the program opens is the test's one, shared.
    return std::make_unique<SimConnection>(*this, desktop);
}

// Returns true early on an interrupt, a desktop change or stopping, and false on timeout. The
// snapshot taken here is what pump's wake_changed_desktop_locked compares against; the busy slot
// is given up and restored as in sleep.
bool SimBackend::wait_for_desktop(const void* connection,
                                  std::optional<Clock::time_point> deadline) {
    // On the main thread it would stop the loop for good.
    if (is_main_thread()) fail_loudly("wait_for_change on the main thread");
    if (!on_sim_thread) fail_loudly("wait_for_change on a thread the program did not start");
    std::unique_lock lock(mutex_);
    // A pending interrupt is consumed here, so it ends exactly one wait.
    if (desktop_interrupts_.erase(connection) || stopping_) return true;
    // A deadline already reached returns false without waiting.
    if (deadline && *deadline <= now_) return false;
    DesktopWaiter me{connection, deadline, desktop->picture()};
    desktop_waiters_.push_back(&me);
    --busy_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return me.woken || stopping_; });
    std::erase(desktop_waiters_, &me);
    if (!me.woken) {
        ++busy_;  // running again, to end
        return true;
    }
    return me.early;
}

// Wakes this connection's unwoken waiter and counts it busy; with none waiting, the interrupt is
// kept in a set, so several interrupts before the next wait end only that one wait.
void SimBackend::interrupt_desktop(const void* connection) {
    {
        std::lock_guard lock(mutex_);
        auto waiter = std::find_if(
            desktop_waiters_.begin(), desktop_waiters_.end(),
            [&](const DesktopWaiter* w) { return w->connection == connection && !w->woken; });
        if (waiter == desktop_waiters_.end()) {
            desktop_interrupts_.insert(connection);
            return;
        }
        (*waiter)->woken = (*waiter)->early = true;
        ++busy_;
    }
    changed_.notify_all();
}

// Caller holds mutex_, and picture then takes the desktop's mutex, the same order wait_for_desktop
// uses. Any difference in foreground, window records or images wakes a waiter as early.
void SimBackend::wake_changed_desktop_locked() {
    if (desktop_waiters_.empty()) return;
    const auto now = desktop->picture();
    bool woke = false;
    for (auto* waiter : desktop_waiters_) {
        if (!waiter->woken && waiter->seen != now) {
            waiter->woken = waiter->early = true;
            ++busy_;
            woke = true;
        }
    }
    if (woke) changed_.notify_all();
}

// The attempt is logged even when held_elsewhere refuses it; registering the same combination
// twice stores two entries, and each unregister removes one.
Status SimBackend::register_shortcut(const KeyCombination& combination) {
    require_display("register_shortcut");
    shortcut_log.push_back("register " + std::to_string(combination.id));
    if (held_elsewhere.contains(combination.id)) return Error{"held by another program"};
    grabbed.push_back(combination);
    return ok();
}

Status SimBackend::unregister_shortcut(const KeyCombination& combination) {
    require_main("unregister_shortcut");
    shortcut_log.push_back("unregister " + std::to_string(combination.id));
    auto it = std::find(grabbed.begin(), grabbed.end(), combination);
    if (it == grabbed.end()) return Error{"not registered"};
    grabbed.erase(it);
    return ok();
}

// A new tray replaces the old one, and check states restart from the menu's initial values.
Status SimBackend::create_tray(TrayOptions options) {
    require_display("create_tray");
    if (fail_tray) return Error{"no tray host"};
    tray_checks.clear();
    for (const auto& entry : options.menu) {
        if (entry.kind == MenuEntry::Kind::Check) tray_checks[entry.id] = entry.checked;
    }
    tray = std::move(options);
    log.push_back("create_tray " + tray->id);
    return ok();
}

// Fails for an unknown tray id, no tray, or an item that is not a check item.
Result<bool> SimBackend::tray_item_checked(const std::string& tray_id, const std::string& item) {
    require_main("tray_item_checked");
    auto it = tray_checks.find(item);
    if (!tray || tray->id != tray_id || it == tray_checks.end()) return Error{"no such item"};
    return it->second;
}

Status SimBackend::open_url(const std::string& url) {
    require_main("open_url");
    opened_urls.push_back(url);
    return ok();
}

Status SimBackend::show_notification(const Notification& notification) {
    require_main("show_notification");
    notifications.push_back(notification);
    return ok();
}

Result<bool> SimBackend::claim_single_instance(const std::string& identifier,
                                               const std::vector<std::string>& args,
                                               const std::string& cwd) {
    require_main("claim_single_instance");
    // With other_instance set the arguments are recorded as handed over and false is returned;
    // otherwise true.
    if (!other_instance) return true;
    handed_over.emplace_back(args, cwd);
    return false;
}

std::vector<std::string> SimBackend::command_line() const {
    return argv;
}

Result<std::filesystem::path> SimBackend::config_home() const {
    // An empty folder path stands for no configuration home.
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

// The program's update checks hear "no update" (204) unless a test serves them: a test never
// reaches the network.
class NoUpdateClient : public shell::HttpClient {
  public:
    shell::Result<shell::HttpResponse> get(const std::string&, const std::string&,
                                           const shell::BodySink&) override {
        return shell::HttpResponse{204, {}};
    }
};

// The prepare callback runs before the context is built, so settings such as icon_size reach it.
// The returned sim points into the backend moved into the builder.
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
        // The full program's updater neither relaunches on failure nor reaches a network: every
        // check gets NoUpdateClient's 204.
        if (auto* updater = app->service<shell::UpdaterService>()) {
            updater->set_relaunch_on_failure(false);
            updater->set_client_factory([](const shell::HttpClientBuilder&) {
                return shell::Result<std::unique_ptr<shell::HttpClient>>(
                    std::make_unique<NoUpdateClient>());
            });
        }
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

// Builds a "main" window and a child "page" at (0,28) sized 800x572 logical; false when the
// address does not parse or either step fails.
bool build_main_with_page(const shell::App& app, const std::string& address) {
    auto url = Url::parse(address);
    if (!url || !app.build_window({.label = "main"})) return false;
    return app.window("main")->add_child({.label = "page", .url = *url}, {0, 28}, {800, 572}).ok();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zandrel-test-XXXXXX").string();
    // mkdtemp replaces XXXXXX in the string's own buffer, so pattern then holds the created path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, error);
}

}  // namespace sim
