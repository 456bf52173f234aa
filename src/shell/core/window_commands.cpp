// The window commands every page with the grant may call on its own window.

#include "shell/core/core.h"

namespace shell::detail {

// Returns false for an unknown command without touching the responder. Otherwise it resolves with
// null on success or rejects with the error message, then returns true; two names both toggle
// maximize.
bool Core::window_command(const std::string& label, const std::string& command,
                          const Responder& responder) {
    Window window(shared_from_this(), label);
    Status status = ok();
    if (command == "close") {
        status = window.close();
    } else if (command == "minimize") {
        status = window.minimize();
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        status = window.toggle_maximize();
    } else if (command == "start_dragging") {
        // Dragging has no Window method, so it is asked of the back end by label.
        status = app().ask([&](Backend& backend) { return backend.start_dragging(label); });
    } else {
        return false;
    }
    if (status) {
        responder.resolve(nullptr);
    } else {
        responder.reject(status.error().message);
    }
    return true;
}

}  // namespace shell::detail
