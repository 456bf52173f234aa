#pragma once
// A page's invoke calls as the web extension sends them (user messages), handed to the shell
// with the view's and window's labels and the caller's origin; a web process that ended is
// reloaded.

#include "shell/gtk/backend_state.h"

namespace shell::gtk {

void connect_ipc_receipt(BackendState& state, WebViewRecord& record);

}  // namespace shell::gtk
