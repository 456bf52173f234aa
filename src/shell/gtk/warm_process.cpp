#include "shell/gtk/warm_process.h"

#include <webkit2/webkit2.h>

#include <utility>

#include "shell/gtk/backend_state.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/webview.h"

namespace shell::gtk {

void start_warm_process(BackendState& state) {
    if (!state.settings.warm_remote_process || state.warm_started) return;
    state.warm_started = true;
    // Its process asks about main-frame hops like any other: the channel must be up first.
    listen_for_hops(state);
    const WebViewOptions blank;
    state.warm_view = GRef<WebKitWebView>::retain(new_web_view(state.context(), blank, nullptr));
    // A blank document: the process is the first remote page's, never one of our own pages'.
    webkit_web_view_load_uri(state.warm_view.get(), "about:blank");
}

GRef<WebKitWebView> take_warm_process(BackendState& state) {
    return std::move(state.warm_view);
}

}  // namespace shell::gtk
