// A page's call: the permission check, then the window commands, a service's or the program's.

#include "shell/core/core.h"

namespace shell {

// Copies of a Responder share this state, so every copy sees the same answered flag.
Responder::Responder(Send send) : state_(std::make_shared<State>()) {
    state_->send = std::move(send);
}

void Responder::resolve(const Json& value) const {
    // exchange lets exactly one of any racing callers through. An empty send still marks the
    // request as answered.
    if (!state_->answered.exchange(true) && state_->send) state_->send(true, value);
}

void Responder::reject(const Json& value) const {
    if (!state_->answered.exchange(true) && state_->send) state_->send(false, value);
}

bool Responder::answered() const {
    return state_->answered.load();
}

// Only a JSON object body has named arguments; a byte body or any other JSON value gives null, as
// a missing key does.
const Json* InvokeRequest::argument(const std::string& key) const {
    const auto* json = std::get_if<Json>(&body);
    if (!json || !json->is_object()) return nullptr;
    auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
}

namespace detail {

void Core::invoke(IpcCall call) {
    // A fatal error in routing or in a handler goes through guard rather than escaping to the back
    // end.
    guard([&] { dispatch(std::move(call)); });
}

void Core::dispatch(IpcCall call) {
    // The permission check comes before any lookup, so a refused caller cannot even learn whether
    // the command exists.
    if (auto allowed =
            context.grants.check(call.command, call.window_label, call.webview_label, call.origin);
        !allowed) {
        call.responder.reject(allowed.error().message);
        return;
    }
    // The request gets its own copy of the responder, which shares the answer with call.responder.
    InvokeRequest request{call.command,       std::move(call.body), call.window_label,
                          call.webview_label, call.responder,       std::make_shared<App>(app())};
    const std::string not_found = "Command " + call.command + " not found";
    static constexpr std::string_view kPlugin = "plugin:";
    if (!call.command.starts_with(kPlugin)) {
        // The program's handler returns false for a command it does not know; with no handler at
        // all, every such command is not found.
        if (!commands || !commands(request)) call.responder.reject(not_found);
        return;
    }
    // Plugin commands look like "plugin:window|minimize", which gives plugin "window" and command
    // "minimize".
    auto bar = call.command.find('|');
    if (bar == std::string::npos) {
        call.responder.reject(not_found);
        return;
    }
    std::string plugin = call.command.substr(kPlugin.size(), bar - kPlugin.size());
    std::string command = call.command.substr(bar + 1);
    // Window commands are handled by the core itself and never reach the services.
    if (plugin == "window") {
        if (!window_command(call.window_label, command, call.responder)) {
            call.responder.reject(not_found);
        }
        return;
    }
    App handle = app();
    for (auto& service : services) {
        // The first service with that name that accepts the command ends the search; if none does,
        // the caller is told it was not found.
        if (service->name() == plugin && service->command(handle, command, request)) return;
    }
    call.responder.reject(not_found);
}

}  // namespace detail
}  // namespace shell
