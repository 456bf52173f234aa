/*
 * Builds a WebKit web view from the shell's options. make_settings sets what every view needs, and
 * make_content turns each init script into a user script for the top frame, run at document start.
 * new_web_view creates the view with both. A view given a related view is built from that view and
 * joins its web process; any other view is built in the given context.
 */
#include "shell/gtk/webview.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {

GRef<WebKitSettings> make_settings(const WebViewOptions& options) {
    auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    // Every window.open must reach the new-window handler, gesture or not.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // Acceleration is turned off only when the options ask for it; otherwise WebKit's default
    // policy stays in place.
    if (!options.hardware_acceleration) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return settings;
}

GRef<WebKitUserContentManager> make_content(const WebViewOptions& options) {
    auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : options.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        // The content manager keeps its own reference to the script, so the one from
        // webkit_user_script_new is dropped here.
        webkit_user_script_unref(script);
    }
    return content;
}

}  // namespace

WebKitWebView* new_web_view(WebKitWebContext* context, const WebViewOptions& options,
                            WebKitWebView* related) {
    auto settings = make_settings(options);
    auto content = make_content(options);
    GObject* view = nullptr;
    // With a related view the context argument is not passed, because the view's web process comes
    // from the related view.
    if (related) {
        view = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "settings", settings.get(),
                                                  "user-content-manager", content.get(), nullptr));
    } else {
        view = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "settings", settings.get(),
                                                  "user-content-manager", content.get(), nullptr));
    }
    auto* web_view = WEBKIT_WEB_VIEW(view);
    // An alpha of zero lets whatever is under the view show through wherever the page paints
    // nothing.
    if (options.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(web_view, &clear);
    }
    // The caller must hand the floating view to a container, which takes that reference.
    return web_view;
}

}  // namespace shell::gtk
