/*
 * Runs tasks on std::threads listed in a shared State, and each thread marks its entry done under
 * the mutex as it ends. Sleepers wait on the same condition variable, so setting stopping wakes
 * every one of them. Each thread holds the State by shared_ptr too, so a thread released by stop
 * or the destructor keeps its mutex and list after Threads is gone.
 */
#include "shell/gtk/threads.h"

#include "shell/core/thread.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace shell::gtk {

Threads::~Threads() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (auto& running : state_->threads) {
        if (running.thread.joinable()) running.thread.detach();
    }
    state_->changed.notify_all();
}

Status Threads::spawn(Task body) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return fail("the program is ending: no new thread");
    // std::list keeps each Running at one address while others are added or spliced out, so self
    // stays valid.
    auto& running = state_->threads.emplace_back();
    try {
        // Under the lock: the thread marks its own entry done, which is there by then.
        running.thread =
            std::thread([state = state_, self = &running, body = std::move(body)]() mutable {
                run_reporting_failure(body, "thread");
                // What the body holds goes before the thread counts as ended.
                body = nullptr;
                std::lock_guard lock(state->mutex);
                self->done = true;
                state->changed.notify_all();
            });
    } catch (const std::system_error& e) {
        // If std::thread throws, the entry just added is removed so no unstarted thread stays
        // listed.
        state_->threads.pop_back();
        return fail(std::string("cannot start a thread: ") + e.what());
    }
    return ok();
}

bool Threads::sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(state_->mutex);
    return !state_->changed.wait_for(lock, duration, [&] { return state_->stopping; });
}

void Threads::begin_stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
}

bool Threads::stop(Clock::time_point deadline) {
    std::list<Running> threads;
    bool all_done = false;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
        all_done = state_->changed.wait_until(lock, deadline, [&] {
            for (const auto& running : state_->threads) {
                if (!running.done) return false;
            }
            return true;
        });
        // The ones not done keep their entries (they mark them on the way out): let go.
        for (auto it = state_->threads.begin(); it != state_->threads.end();) {
            if (it->done) {
                threads.splice(threads.end(), state_->threads, it++);
            } else {
                it->thread.detach();
                ++it;
            }
        }
    }
    for (auto& running : threads) running.thread.join();
    return all_done;
}

}  // namespace shell::gtk
