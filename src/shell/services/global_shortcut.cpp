/*
 * Keeps the list of hot-key combinations accepted by the back end and passes key events for them
 * to the handler given at construction. init must run first: until then, or once the application
 * is gone, register and unregister fail.
 */
#include "shell/services/global_shortcut.h"

#include <algorithm>

namespace shell {

Status GlobalShortcut::init(App& app) {
    app_.emplace(app);
    return ok();
}

Status GlobalShortcut::register_shortcut(const KeyCombination& combination) {
    auto app = app_ ? app_->lock() : std::nullopt;
    if (!app) return Error{"global shortcuts are not initialised"};
    // A combination joins the list only after the back end accepts it.
    if (is_registered(combination)) return Error{"shortcut already registered"};
    auto status =
        app->ask([&](Backend& backend) { return backend.register_shortcut(combination); });
    if (status) {
        std::lock_guard lock(mutex_);
        registered_.push_back(combination);
    }
    return status;
}

Status GlobalShortcut::unregister_shortcut(const KeyCombination& combination) {
    auto app = app_ ? app_->lock() : std::nullopt;
    if (!app) return Error{"global shortcuts are not initialised"};
    auto status =
        app->ask([&](Backend& backend) { return backend.unregister_shortcut(combination); });
    // The combination leaves the list even when the back end refuses, and the back end's status is
    // still returned.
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
