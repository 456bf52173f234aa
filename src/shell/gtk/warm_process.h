#pragma once
// A web process for the first remote page, started as the event loop starts, so that page's
// load does not wait for a process of its own to start.

#include "shell/gtk/gobject_ptr.h"

typedef struct _WebKitWebView WebKitWebView;

namespace shell::gtk {

struct BackendState;

// Once per back end, when its settings ask for it: a hidden, blank view whose process the
// first remote page takes.
void start_warm_process(BackendState& state);

// The blank view to relate the first remote page to, once; empty after that. Dropped once the
// page is made: the page then holds the process.
GRef<WebKitWebView> take_warm_process(BackendState& state);

}  // namespace shell::gtk
