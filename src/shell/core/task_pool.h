#pragma once
// Worker threads for tasks that may block (a download, a check against a slow server): a task
// never waits behind another. An idle worker takes a new task, else one more worker starts; a
// worker idle for a while ends, so a pool with nothing to do holds no thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class TaskPool {
  public:
    using Task = std::function<void()>;
    explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
    // Tells the workers to stop and lets them go: a task stuck on the network must not hold
    // up the end of the process. Tasks not yet taken are dropped.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Any thread. An exception leaving the task is reported on standard error.
    void submit(Task task);
    // Workers alive now, busy or idle.
    size_t workers() const;

  private:
    struct Queue {
        mutable std::mutex mutex;
        std::condition_variable ready;
        std::deque<Task> tasks;
        size_t workers = 0;
        size_t idle = 0;
        bool stop = false;
        std::chrono::milliseconds idle_limit;
    };
    static void work(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace shell
