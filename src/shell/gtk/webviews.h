#pragma once
// The back end's web views: making one (with its signals), a child view in a window, and what
// the shell does to a view. The operations take the record the façade looked up.

#include <string>

#include "shell/gtk/backend_state.h"

namespace shell::gtk::webviews {

// A new view for the window, recorded and connected; own: it fills the window.
Result<WebKitWebView*> make(BackendState& state, const std::string& window,
                            const WebViewOptions& options, bool own);
Status add_child(BackendState& state, WindowRecord& window, const WebViewOptions& options,
                 LogicalPosition position, LogicalSize size);

Result<std::string> url(WebViewRecord& record);
Status navigate(WebViewRecord& record, const Url& url);
Status eval(WebViewRecord& record, const std::string& script);
Status set_bounds(BackendState& state, WebViewRecord& record, PhysicalRect bounds);
Status set_visible(WebViewRecord& record, bool visible);

}  // namespace shell::gtk::webviews
