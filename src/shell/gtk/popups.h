#pragma once
// Windows a page opens: the new-window handler's answer to "create" (the popup's view, related
// to its opener), the popup shown at the page's geometry once WebKit says it is ready, and a
// page's window.close().

#include "shell/gtk/backend_state.h"

namespace shell::gtk {

void connect_popup_signals(BackendState& state, WebViewRecord& record);

}  // namespace shell::gtk
