#pragma once
// The GLib main loop as the back end's event loop.

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/core/backend.h"

namespace shell::gtk {

// Runs a task on the main loop's thread on a later turn, whatever thread queues it. A fatal
// error escaping the task stops the program: it cannot unwind through GLib.
void queue_on_main(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
// Runs fn; an exception leaving it stops the program with the shell's fatal exit code.
void run_guarded(const Task& fn);

class MainLoop {
  public:
    MainLoop() : main_thread_(std::this_thread::get_id()) {}
    bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    bool post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void run(Task on_ready);
    void quit();
    bool ended() const { return ended_.load(); }

  private:
    std::thread::id main_thread_;
    std::atomic<bool> ended_{false};
    bool running_ = false;
    bool quit_early_ = false;
};

}  // namespace shell::gtk
