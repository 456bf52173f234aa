// How the program ends: the loop ends, the services see the exit, the threads are stopped and
// joined, everything that may hold a handle is let go, the back end last, and run returns.

#include <cstdio>

#include "shell/core/core.h"

namespace shell {

namespace {

// How long the end waits for the program's threads; past it the process ends without them.
constexpr std::chrono::seconds kJoinBound{5};

}  // namespace

namespace detail {

int Core::finish() {
    {
        std::lock_guard lock(exit_mutex);
        loop_ended = true;
        if (finished) return exit_code;
        finished = true;
    }
    App handle = app();
    for (auto& service : services) {
        try {
            service->exiting(handle);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", service->name().c_str(), e.what());
        }
    }
    std::lock_guard lock(exit_mutex);
    return exit_code;
}

void Core::request_exit(int code) {
    {
        std::lock_guard lock(exit_mutex);
        if (loop_ended) return;  // the main thread is finishing already
        exit_code = code;
        exit_requested = true;
    }
    auto self = shared_from_this();
    (void)backend->post([self] { self->backend->quit(); });
}

bool Core::ending() const {
    std::lock_guard lock(exit_mutex);
    return exit_requested || loop_ended;
}

void Core::tear_down() {
    std::vector<std::shared_ptr<Desktop>> waiting;
    int code = 0;
    {
        std::lock_guard lock(exit_mutex);
        loop_ended = true;
        code = exit_code;
        for (auto& weak : desktops) {
            if (auto desktop = weak.lock()) waiting.push_back(std::move(desktop));
        }
        desktops.clear();
    }
    for (auto& desktop : waiting) desktop->interrupt();
    waiting.clear();
    if (!backend) return;
    if (!backend->stop(kJoinBound)) {
        std::fprintf(stderr, "threads still running %lld s after the end; the process ends\n",
                     static_cast<long long>(kJoinBound.count()));
        std::fflush(nullptr);
        backend->terminate(code);
    }
    // Handlers and state may hold handles of the application: gone before the back end, whose
    // records call into the core.
    auto gone_services = std::move(services);
    auto gone_handlers = std::move(window_handlers);
    decltype(states) gone_states;
    {
        std::lock_guard lock(state_mutex);
        gone_states.swap(states);
    }
    commands = nullptr;
    setup = nullptr;
    shared_desktop.reset();
    gone_services.clear();
    gone_handlers.clear();
    gone_states.clear();
    backend.reset();
}

}  // namespace detail

void start(App& app) {
    auto* core = app.core_.get();
    core->guard([&] {
        if (!core->setup) return;
        if (auto status = core->setup(app); !status) {
            fatal("Failed to setup app: error encountered during setup hook: " +
                  status.error().message);
        }
    });
}

int run(App& app) {
    auto core = app.core_;
    // A later start has handed over while the services started: no loop to run.
    if (!core->ending()) core->backend->run([app]() mutable { start(app); });
    const int code = core->finish();
    core->tear_down();
    return code;
}

void tear_down(App& app) {
    app.core_->tear_down();
}

}  // namespace shell
