#pragma once
// The program's own threads and its sleepers: every thread is kept and joined at the end, and
// the end wakes every sleeper at once.

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/core/backend.h"
#include "shell/core/result.h"

namespace shell::gtk {

class Threads {
  public:
    Threads() = default;
    // Lets go of what still runs: the process may end without it.
    ~Threads();
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // Refused once stop has begun. An exception leaving the body is reported on standard error.
    Status spawn(Task body);
    // False: woken early, stop has begun.
    bool sleep(std::chrono::milliseconds duration);
    // Wakes the sleepers and refuses new threads.
    void begin_stop();
    // Wakes the sleepers and joins the threads that end by the deadline; those still running
    // then are let go. False: some still run.
    bool stop(Clock::time_point deadline);

  private:
    struct Running {
        std::thread thread;
        bool done = false;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::list<Running> threads;
        bool stopping = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace shell::gtk
