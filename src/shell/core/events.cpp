// What the back end reports, handed to the program's handlers and the services.

#include "shell/core/core.h"
#include "shell/services/global_shortcut.h"
#include "shell/services/single_instance.h"

namespace shell::detail {

void Core::window_event(const std::string& label, WindowEvent& event) {
    // Gone for every thread before any handler hears of it.
    if (std::holds_alternative<event::Destroyed>(event)) labels.remove_window(label);
    guard([&] {
        Window window(shared_from_this(), label);
        for (auto& handler : window_handlers) handler(window, event);
        App handle = app();
        for (auto& service : services) service->window_event(handle, window, event);
    });
}

void Core::shortcut(const KeyCombination& combination, ShortcutState state) {
    guard([&] {
        App handle = app();
        if (auto* shortcuts = handle.service<GlobalShortcut>()) {
            shortcuts->dispatch(handle, combination, state);
        }
    });
}

void Core::second_instance(std::vector<std::string> args, std::string cwd) {
    guard([&] {
        App handle = app();
        if (auto* single = handle.service<SingleInstance>()) {
            single->deliver(handle, std::move(args), std::move(cwd));
        }
    });
}

}  // namespace shell::detail
