#include "shell/services/global_shortcut.h"

#include <algorithm>
#include <future>

namespace shell {

namespace {

// The back end's grabs belong to the main thread; callers elsewhere wait for its answer.
Status on_main(Backend& backend, std::function<Status()> fn) {
    if (backend.is_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<Status>>();
    auto future = promise->get_future();
    if (!backend.post([promise, fn] { promise->set_value(fn()); })) {
        return Error{"the event loop has ended"};
    }
    return future.get();
}

}  // namespace

Status GlobalShortcut::init(App& app) {
    backend_ = &app.backend();
    return ok();
}

Status GlobalShortcut::register_shortcut(const KeyCombination& combination) {
    if (!backend_) return Error{"global shortcuts are not initialised"};
    if (is_registered(combination)) return Error{"shortcut already registered"};
    auto& backend = *backend_;
    auto status = on_main(
        backend, [&backend, combination] { return backend.register_shortcut(combination); });
    if (status) {
        std::lock_guard lock(mutex_);
        registered_.push_back(combination);
    }
    return status;
}

Status GlobalShortcut::unregister_shortcut(const KeyCombination& combination) {
    if (!backend_) return Error{"global shortcuts are not initialised"};
    auto& backend = *backend_;
    auto status = on_main(
        backend, [&backend, combination] { return backend.unregister_shortcut(combination); });
    std::lock_guard lock(mutex_);
    std::erase(registered_, combination);
    return status;
}

bool GlobalShortcut::is_registered(const KeyCombination& combination) const {
    std::lock_guard lock(mutex_);
    return std::find(registered_.begin(), registered_.end(), combination) != registered_.end();
}

void GlobalShortcut::dispatch(App& app, const KeyCombination& combination, ShortcutState state) {
    if (handler_ && is_registered(combination)) handler_(app, combination, state);
}

}  // namespace shell
