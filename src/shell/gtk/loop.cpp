#include "shell/gtk/loop.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "shell/core/app.h"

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

void queue_on_main(Task task, std::chrono::milliseconds delay) {
    auto* heap = new Task(std::move(task));
    // g_idle_add/g_timeout_add are safe from any thread; the default context is the loop's.
    if (delay.count() <= 0) {
        g_idle_add_full(G_PRIORITY_DEFAULT, dispatch_once, heap, free_task);
    } else {
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), dispatch_once,
                           heap, free_task);
    }
}

bool MainLoop::post(Task task, std::chrono::milliseconds delay) {
    if (ended_.load()) return false;
    queue_on_main(std::move(task), delay);
    return true;
}

void MainLoop::run(Task on_ready) {
    if (ended_.load()) return;
    post(std::move(on_ready));
    running_ = true;
    if (!quit_early_) gtk_main();
    running_ = false;
    ended_.store(true);
}

void MainLoop::quit() {
    if (running_ && gtk_main_level() > 0) {
        gtk_main_quit();
    } else {
        quit_early_ = true;
    }
}

}  // namespace shell::gtk
