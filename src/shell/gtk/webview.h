#pragma once
// Making a web view with its own settings and start scripts.

#include "shell/core/window_options.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::gtk {

// A new (floating) web view. A popup is made related to the view that asked for it: it
// shares that view's web process, as WebKit demands of a view returned from "create".
WebKitWebView* new_web_view(WebKitWebContext* context, const WebViewOptions& options,
                            WebKitWebView* related);

}  // namespace shell::gtk
