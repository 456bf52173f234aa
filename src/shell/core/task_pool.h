#pragma once
// Worker threads for tasks that may block (a download, a check against a slow server): a task
// never waits behind another. An idle worker takes a new task, else one more worker starts; a
// worker idle for a while ends, so a pool with nothing to do holds no thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class TaskPool {
  public:
    using Task = std::function<void()>;
    explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
    // As stop with no time to wait: a task stuck on the network must not hold up the end of
    // the process.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Any thread. An exception leaving the task is reported on standard error. Dropped once
    // the pool has stopped.
    void submit(Task task);
    // Workers alive now, busy or idle.
    size_t workers() const;
    // Drops the tasks not yet taken, lets the idle workers end and joins every worker that ends
    // by the deadline. False: some still run a task; they are let go, never joined.
    bool stop(std::chrono::steady_clock::time_point deadline);

  private:
    struct Queue {
        mutable std::mutex mutex;
        std::condition_variable ready;
        std::condition_variable ended;
        std::deque<Task> tasks;
        size_t workers = 0;
        size_t idle = 0;
        bool stop = false;
        std::chrono::milliseconds idle_limit;
        std::map<std::thread::id, std::thread> running;
        std::vector<std::thread> finished;  // ended by themselves, to be joined
    };
    static void work(std::shared_ptr<Queue> queue);
    // Joins the workers that have ended.
    void reap();

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace shell
