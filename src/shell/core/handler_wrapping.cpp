// Handlers of the program as the back end calls them: a fatal error stops the program on the
// main thread, and ends only the task or thread elsewhere.

#include <cstdio>

#include "shell/core/core.h"
#include "shell/core/handler_wrapping.h"

namespace shell {

namespace detail {

void Core::guard(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FatalError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        backend->terminate(kFatalExitCode);
    }
}

WebViewOptions Core::wrap(WebViewOptions options) {
    for (auto& service : services) {
        if (auto script = service->page_script(); !script.empty()) {
            options.init_scripts.push_back(std::move(script));
        }
    }
    // The back end outlives none of its handlers, and the core outlives the back end.
    if (options.on_navigation) {
        options.on_navigation = [this, inner = std::move(options.on_navigation)](const Url& url) {
            bool allow = false;
            guard([&] { allow = inner(url); });
            return allow;
        };
    }
    if (options.on_new_window) {
        options.on_new_window = [this, inner = std::move(options.on_new_window)](
                                    const Url& url, const WindowFeatures& features) {
            NewWindowAnswer answer = DenyWindow{};
            guard([&] { answer = inner(url, features); });
            return answer;
        };
    }
    return options;
}

}  // namespace detail

Task guard_worker(Task task) {
    return [task = std::move(task)] {
        try {
            task();
        } catch (const FatalError& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    };
}

}  // namespace shell
