#pragma once
// A web view's navigations put to its navigation handler: WebKit's policy decisions and load
// failures, and the hops the web processes ask about over the navigation channel. What each
// comes to is navigation_policy.h's.

#include "shell/gtk/backend_state.h"

namespace shell::gtk {

// Listens for the web processes' hops first, if no one does yet.
void connect_navigation(BackendState& state, WebViewRecord& record);
// Before any web process starts: each asks about every main-frame hop of its pages.
void listen_for_hops(BackendState& state);

}  // namespace shell::gtk
