#include "shell/core/task_pool.h"

#include "shell/core/thread.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace shell {

TaskPool::TaskPool(std::chrono::milliseconds idle_limit) {
    queue_->idle_limit = idle_limit;
}

TaskPool::~TaskPool() {
    (void)stop(std::chrono::steady_clock::now());
}

void TaskPool::submit(Task task) {
    reap();
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->stop) return;
        queue_->tasks.push_back(std::move(task));
        // Every idle worker already has a queued task to take: this one needs a worker more.
        if (queue_->tasks.size() > queue_->idle) {
            try {
                // Under the lock: the worker finds itself in `running` when it ends.
                std::thread worker(work, queue_);
                const auto id = worker.get_id();
                queue_->running.emplace(id, std::move(worker));
                ++queue_->workers;
            } catch (const std::system_error& e) {
                // The task waits for a worker that is there already, if any.
                std::fprintf(stderr, "cannot start a worker: %s\n", e.what());
            }
        }
    }
    queue_->ready.notify_one();
}

size_t TaskPool::workers() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->workers;
}

bool TaskPool::stop(std::chrono::steady_clock::time_point deadline) {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stop = true;
        dropped.swap(queue_->tasks);
    }
    queue_->ready.notify_all();
    // Destroyed here, not under the lock: a task may hold a waiter that its end releases.
    dropped.clear();
    bool all_ended = false;
    std::map<std::thread::id, std::thread> stuck;
    {
        std::unique_lock lock(queue_->mutex);
        all_ended = queue_->ended.wait_until(lock, deadline, [&] { return queue_->workers == 0; });
        if (!all_ended) stuck.swap(queue_->running);
    }
    for (auto& [id, thread] : stuck) thread.detach();
    reap();
    return all_ended;
}

void TaskPool::reap() {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(queue_->mutex);
        finished.swap(queue_->finished);
    }
    for (auto& thread : finished) thread.join();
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
                // Let go when the pool gave up on it (then it is not in `running`).
                if (auto self = queue->running.find(std::this_thread::get_id());
                    self != queue->running.end()) {
                    queue->finished.push_back(std::move(self->second));
                    queue->running.erase(self);
                }
                --queue->workers;
                queue->ended.notify_all();
                return;
            }
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        run_reporting_failure(task, "task");
        // Gone before the worker counts as ended: what it holds goes with the task.
        task = nullptr;
    }
}

}  // namespace shell
