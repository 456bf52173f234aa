#pragma once
// The GLib main loop as the back end's event loop, with a queue of its own: the end of the
// loop decides what of it still runs (backend.h).

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/core/backend.h"

typedef struct _GSource GSource;

namespace shell::gtk {

// Runs a task on the main loop's thread on a later turn, whatever thread queues it, outside
// the back end's queue (a reply that outlives the back end). A fatal error escaping the task
// stops the program: it cannot unwind through GLib.
void queue_on_main(Task task);
// Runs fn; an exception leaving it stops the program with the shell's fatal exit code.
void run_guarded(const Task& fn);

class MainLoop {
  public:
    // On the main thread; the loop's one source goes on the default context.
    MainLoop();
    // Tasks still queued are destroyed unrun.
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Any thread; false once the loop has ended.
    bool post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Until quit; then runs what was queued before the end, in order, and drops the timers.
    void run(Task on_ready);
    void quit();  // any thread
    bool ended() const;
    // The back end is going: everything still queued is destroyed unrun, later posts refused.
    void drop_all();

  private:
    using Timers = std::map<std::pair<Clock::time_point, uint64_t>, Task>;
    struct Queue {
        mutable std::mutex mutex;
        std::deque<Task> ready;
        // By due time; a sequence number keeps tasks due at once in the order they came.
        Timers timers;
        uint64_t sequence = 0;
        bool ended = false;
        bool quit = false;
    };
    friend struct LoopSource;
    // Ends the loop: later posts are refused; what was queued is the caller's.
    std::pair<std::deque<Task>, Timers> end();
    void wake() const;

    std::thread::id main_thread_;
    std::unique_ptr<Queue> queue_ = std::make_unique<Queue>();
    GSource* source_ = nullptr;
};

}  // namespace shell::gtk
