#include "shell/core/task_pool.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace shell {

TaskPool::TaskPool(std::chrono::milliseconds idle_limit) {
    queue_->idle_limit = idle_limit;
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stop = true;
        queue_->tasks.clear();
    }
    queue_->ready.notify_all();
}

void TaskPool::submit(Task task) {
    bool grow = false;
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->stop) return;
        queue_->tasks.push_back(std::move(task));
        // Every idle worker already has a queued task to take: this one needs a worker more.
        grow = queue_->tasks.size() > queue_->idle;
        if (grow) ++queue_->workers;
    }
    if (grow) {
        try {
            std::thread(work, queue_).detach();
        } catch (const std::system_error& e) {
            // The task waits for a worker that is there already, if any.
            std::fprintf(stderr, "cannot start a worker: %s\n", e.what());
            std::lock_guard lock(queue_->mutex);
            --queue_->workers;
        }
    }
    queue_->ready.notify_one();
}

size_t TaskPool::workers() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->workers;
}

void TaskPool::work(std::shared_ptr<Queue> queue) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(queue->mutex);
            ++queue->idle;
            const bool woken = queue->ready.wait_for(
                lock, queue->idle_limit, [&] { return queue->stop || !queue->tasks.empty(); });
            --queue->idle;
            if (queue->stop || !woken) {
                --queue->workers;
                return;
            }
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "task failed\n");
        }
    }
}

}  // namespace shell
