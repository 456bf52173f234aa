/*
 * Runs tasks on the main thread through GTK's main loop. One custom GSource drains a mutex-guarded
 * queue of ready tasks and of timers ordered by due time; post adds to it from any thread and
 * wakes the context. run queues on_ready and spins gtk_main until quit; afterwards end marks the
 * queue ended so later posts fail, the left-over ready tasks run, and timers not yet due are
 * dropped. queue_on_main is a separate one-shot idle path. Every task runs under run_guarded,
 * which ends the process on an exception.
 */
#include "shell/gtk/loop.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>

#include "shell/core/result.h"

namespace shell::gtk {

namespace {

gboolean dispatch_once(gpointer data) {
    run_guarded(*static_cast<Task*>(data));
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    delete static_cast<Task*>(data);
}

}  // namespace

// The loop's one source: ready while a task waits or quit was asked, else due with the first
// timer.
struct LoopSource {
    GSource base;
    MainLoop::Queue* queue;

    // Timers are keyed by (due time, sequence), so two due at the same time run in post order;
    // each due timer moves to the back of ready.
    static void take_due(MainLoop::Queue& queue, Clock::time_point now) {
        while (!queue.timers.empty() && queue.timers.begin()->first.first <= now) {
            queue.ready.push_back(std::move(queue.timers.begin()->second));
            queue.timers.erase(queue.timers.begin());
        }
    }

    // Timeout 0 when work waits or quit was asked, -1 (wait for a wakeup) with no timers, else the
    // time to the first timer rounded up: 1.2 ms left gives 2, so the poll does not wake before it
    // is due; clamped to 0..INT_MAX.
    static gboolean prepare(GSource* source, gint* timeout) {
        auto& queue = *reinterpret_cast<LoopSource*>(source)->queue;
        std::lock_guard lock(queue.mutex);
        const auto now = Clock::now();
        take_due(queue, now);
        if (queue.quit || !queue.ready.empty()) {
            *timeout = 0;
            return TRUE;
        }
        *timeout = -1;
        if (!queue.timers.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                queue.timers.begin()->first.first - now);
            *timeout = int(std::min<int64_t>(std::max<int64_t>(left.count(), 0), INT_MAX));
        }
        return FALSE;
    }

    // Run after the poll, so timers that came due while it slept become ready.
    static gboolean check(GSource* source) {
        auto& queue = *reinterpret_cast<LoopSource*>(source)->queue;
        std::lock_guard lock(queue.mutex);
        take_due(queue, Clock::now());
        return queue.quit || !queue.ready.empty();
    }

    // Tasks run without the lock, so a task may post; what it posts waits for the next turn.
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        auto& queue = *reinterpret_cast<LoopSource*>(source)->queue;
        size_t count = 0;
        {
            std::lock_guard lock(queue.mutex);
            count = queue.ready.size();
        }
        // What was there when the turn began: the other sources get their turn too.
        for (size_t i = 0; i < count; ++i) {
            Task task;
            {
                std::lock_guard lock(queue.mutex);
                // A nested loop inside a task can recurse into dispatch and take tasks first,
                // leaving fewer than counted.
                if (queue.ready.empty()) break;
                task = std::move(queue.ready.front());
                queue.ready.pop_front();
            }
            run_guarded(task);
        }
        bool quit = false;
        {
            std::lock_guard lock(queue.mutex);
            quit = queue.quit;
        }
        // A quit asked from another thread is only seen here, after its wake.
        if (quit && gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_CONTINUE;
    }
};

namespace {

GSourceFuncs loop_source_funcs{
    LoopSource::prepare, LoopSource::check, LoopSource::dispatch, nullptr, nullptr, nullptr};

}  // namespace

// _exit leaves at once, skipping destructors and atexit handlers, after the message is flushed.
void run_guarded(const Task& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        _exit(kFatalExitCode);
    } catch (...) {
        std::fprintf(stderr, "unknown error on the main thread\n");
        std::fflush(stderr);
        _exit(kFatalExitCode);
    }
}

// Posted straight to the default context as an idle source; free_task deletes the task whether or
// not it ran.
void queue_on_main(Task task) {
    // g_idle_add is safe from any thread; the default context is the loop's.
    g_idle_add_full(G_PRIORITY_DEFAULT, dispatch_once, new Task(std::move(task)), free_task);
}

// Must be made on the main thread, whose id is kept; the source goes on the default context.
MainLoop::MainLoop() : main_thread_(std::this_thread::get_id()) {
    source_ = g_source_new(&loop_source_funcs, sizeof(LoopSource));
    reinterpret_cast<LoopSource*>(source_)->queue = queue_.get();
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    // A task that runs a nested loop (a modal dialog) must not hold up the others.
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, nullptr);
}

// The queue is emptied before the source is destroyed, and the tasks are destroyed without being
// run.
MainLoop::~MainLoop() {
    drop_all();
    g_source_destroy(source_);
    g_source_unref(source_);
}

// Returns false after end, and the task is then destroyed unrun; a delay of zero or less makes it
// ready at once.
bool MainLoop::post(Task task, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->ended) return false;
        if (delay.count() <= 0) {
            queue_->ready.push_back(std::move(task));
        } else {
            // The growing sequence keeps timers with the same due time apart and in post order.
            queue_->timers.emplace(std::pair(Clock::now() + delay, queue_->sequence++),
                                   std::move(task));
        }
    }
    wake();
    return true;
}

// A quit asked before run skips gtk_main; one asked after this but before the first turn is caught
// inside on_ready's task.
void MainLoop::run(Task on_ready) {
    bool quit_early = false;
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->ended) return;
        quit_early = queue_->quit;
        if (!quit_early) {
            queue_->ready.push_back([queue = queue_.get(), on_ready = std::move(on_ready)] {
                {
                    std::lock_guard lock(queue->mutex);
                    if (queue->quit) return;  // ended before it began
                }
                on_ready();
            });
        }
    }
    if (!quit_early) gtk_main();
    // The timers not yet due go unrun.
    auto [left, timers] = end();
    timers.clear();
    // Each task is cleared right after it runs, so what it captured is freed then and not at the
    // end.
    for (auto& task : left) {
        run_guarded(task);
        task = nullptr;
    }
}

// Only the first call counts. On the main thread inside gtk_main it quits directly; elsewhere the
// woken source sees the flag and quits in dispatch.
void MainLoop::quit() {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->quit) return;
        queue_->quit = true;
    }
    if (is_main_thread() && gtk_main_level() > 0) {
        gtk_main_quit();
    } else {
        wake();
    }
}

bool MainLoop::ended() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->ended;
}

void MainLoop::drop_all() {
    // Destroyed here, not under the lock: a task may hold a waiter that its end releases.
    (void)end();
}

// Swaps everything out under the lock; the caller destroys the tasks once the lock is released.
std::pair<std::deque<Task>, MainLoop::Timers> MainLoop::end() {
    std::pair<std::deque<Task>, Timers> left;
    std::lock_guard lock(queue_->mutex);
    queue_->ended = true;
    left.first.swap(queue_->ready);
    left.second.swap(queue_->timers);
    return left;
}

// Wakes the default context, where the loop source is attached, so prepare runs again.
void MainLoop::wake() const {
    g_main_context_wakeup(nullptr);
}

}  // namespace shell::gtk
