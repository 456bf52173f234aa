#pragma once
// The GLib main loop as the back end's event loop, and a small pool of worker threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "../backend.h"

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

// A few threads taking tasks in order. At destruction the workers are told to stop and are
// let go: a task stuck on the network must not hold up the end of the process.
class WorkerPool {
  public:
    explicit WorkerPool(size_t workers) : workers_(workers) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    void submit(Task task);

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Task> tasks;
        bool stop = false;
    };
    static void work(std::shared_ptr<Queue> queue);

    size_t workers_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::once_flag started_;
};

}  // namespace shell::gtk
