/*
 * Handles a page's requests to open and close windows. on_create asks the opener's new-window
 * handler. It hands WebKit the made window's view only when that view is related to the opener and
 * marked own; otherwise it returns null. on_ready_to_show applies the geometry the page asked for
 * and shows the window if asked to. on_view_close closes the window of an own view through
 * windows::close.
 */
#include "shell/gtk/popups.h"

#include <cstdio>

#include "shell/gtk/windows.h"

namespace shell::gtk {

namespace {

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, Target* target) {
    GtkWidget* created = nullptr;
    run_guarded([&] {
        auto* self = target->state;
        auto* record = self->records.find_webview(target->label);
        // Returning null refuses the popup, and WebKit opens nothing.
        if (!record || !record->on_new_window) return;
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // window.open() without an address opens about:blank.
        auto url = Url::parse(uri && *uri ? uri : "about:blank");
        if (!url) return;
        // The request's geometry is known only once the view exists (see on_ready_to_show).
        WindowFeatures features;
        features.opener.webview_label = record->label;
        // The opener holds a reference to the view, dropped with g_object_unref when the last copy
        // of the shared_ptr goes.
        features.opener.native = std::shared_ptr<void>(g_object_ref(view), g_object_unref);
        // Copied so it stays alive even if the handler destroys the record.
        NewWindowHandler handler = record->on_new_window;
        NewWindowAnswer answer = handler(*url, features);
        auto* made = std::get_if<CreatedWindow>(&answer);
        if (!made) return;
        auto* popup = self->records.find_webview(made->label);
        // Any answer other than a view related to this one and marked own is denied. The window it
        // made is left as it is.
        if (!popup || popup->related_to != view || !popup->own) {
            std::fprintf(stderr, "new window %s is not a popup of %s: denied\n",
                         made->label.c_str(), target->label.c_str());
            return;
        }
        created = GTK_WIDGET(popup->view);
    });
    return created;
}

void on_ready_to_show(WebKitWebView* view, Target* target) {
    run_guarded([&] {
        auto* self = target->state;
        auto* record = self->records.find_webview(target->label);
        if (!record) return;
        auto* window = self->records.find_window(record->window);
        if (!window) return;
        // The page's requested geometry, where it gave one.
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view),
                                              &geometry);
        // A zero width or height means the page gave no size.
        if (geometry.width > 0 && geometry.height > 0) {
            gtk_window_resize(window->window, geometry.width, geometry.height);
        }
        // A requested position of exactly 0,0 cannot be told from none and is not applied.
        if (geometry.x != 0 || geometry.y != 0) {
            gtk_window_move(window->window, geometry.x, geometry.y);
        }
        // The window is shown only when show_when_ready is set; otherwise it stays as it was.
        if (record->show_when_ready) gtk_widget_show(GTK_WIDGET(window->window));
    });
}

void on_view_close(WebKitWebView*, Target* target) {
    // window.close() of a page that fills its window closes that window the usual way.
    auto* record = target->state->records.find_webview(target->label);
    // A view not marked own ignores window.close(). The result of windows::close is dropped.
    if (record && record->own)
        if (auto* window = target->state->records.find_window(record->window)) {
            (void)windows::close(*target->state, *window);
        }
}

}  // namespace

void connect_popup_signals(BackendState& state, WebViewRecord& record) {
    gpointer view = record.view;
    // As in navigation.cpp, handlers get the label and look the record up on each signal.
    connect(state, view, "create", on_create, record.label);
    connect(state, view, "ready-to-show", on_ready_to_show, record.label);
    connect(state, view, "close", on_view_close, record.label);
}

}  // namespace shell::gtk
