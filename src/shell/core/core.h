#pragma once
// The application's shared core: what every handle points to. Internal to the shell's core.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/label_index.h"

namespace shell::detail {

inline constexpr std::string_view kLoopEnded = "the event loop has ended";

struct Core : BackendHost, std::enable_shared_from_this<Core> {
    std::unique_ptr<Backend> backend;
    AppContext context;
    std::vector<std::unique_ptr<Service>> services;
    mutable std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler commands;
    SetupHandler setup;
    std::vector<WindowEventHandler> window_handlers;
    LabelIndex labels;
    std::once_flag desktop_once;
    std::shared_ptr<Desktop> shared_desktop;

    // Exit sequencing (lifecycle.cpp).
    mutable std::mutex exit_mutex;
    int exit_code = 0;
    bool exit_requested = false;
    bool loop_ended = false;
    bool finished = false;
    std::vector<std::weak_ptr<Desktop>> desktops;  // interrupted at the end

    App app() { return App(shared_from_this()); }

    // A fatal error on the main thread stops the program (handler_wrapping.cpp).
    void guard(const std::function<void()>& fn);
    // App callbacks reach the back end through these wrappers, so a fatal error raised in one
    // stops the program the same way wherever the back end calls it from.
    WebViewOptions wrap(WebViewOptions options);

    // BackendHost
    void window_event(const std::string& label, WindowEvent& event) override;
    void invoke(IpcCall call) override;  // ipc_routing.cpp
    void shortcut(const KeyCombination& combination, ShortcutState state) override;
    void second_instance(std::vector<std::string> args, std::string cwd) override;
    int finish() override;  // lifecycle.cpp

    void dispatch(IpcCall call);
    // A "plugin:window|<command>" call; false: no such command (window_commands.cpp).
    bool window_command(const std::string& label, const std::string& command,
                        const Responder& responder);

    void request_exit(int code);
    bool ending() const;
    // Stops and joins the program's threads, then lets go of everything that may hold a
    // handle, the back end last (lifecycle.cpp).
    void tear_down();
};

}  // namespace shell::detail
