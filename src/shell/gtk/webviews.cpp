/*
 * Makes the back end's web views and acts on them. make checks the label and any opener, chooses
 * which existing view's web process the new one joins, builds the view, stores its record and
 * connects its navigation, popup and IPC signals before anything is loaded. add_child and
 * windows::create place the view that make returns and start its load. The per-view operations
 * after add_child act on a record the caller has already looked up; of these, only url and
 * set_bounds can fail.
 */
#include "shell/gtk/webviews.h"

#include <cmath>

#include "shell/gtk/ipc_receipt.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/popups.h"
#include "shell/gtk/warm_process.h"
#include "shell/gtk/webview.h"
#include "shell/gtk/windows.h"

namespace shell::gtk::webviews {

Result<WebKitWebView*> make(BackendState& state, const std::string& window,
                            const WebViewOptions& options, bool own) {
    if (options.label.empty()) return fail("a web view needs a label");
    // Records live in one map keyed by label, and adding under a label already there would replace
    // that view's record, so a duplicate is refused.
    if (state.records.find_webview(options.label))
        return fail("a webview labelled " + options.label + " exists");
    WebKitWebView* related = nullptr;
    if (options.opener) {
        auto* opener = state.records.find_webview(options.opener->webview_label);
        related = static_cast<WebKitWebView*>(options.opener->native.get());
        // The opener's label must still be recorded and still name the very view that asked. A
        // view closed since the request, or a new view that reused its label, fails this check.
        if (!opener || !related || opener->view != related) {
            return fail("the opener web view is gone: " + options.opener->webview_label);
        }
    }
    // A popup never counts as one of our own pages, even when its address is one: its process
    // comes from its opener.
    const ProcessPage page{!options.opener && is_own_page(options.url), related != nullptr,
                           options.url};
    // Our own pages share one web process, remote pages one per origin; the first remote page
    // takes the process started for it, if any.
    WebKitWebView* process_of = related;
    GRef<WebKitWebView> warm;  // dropped once the view is made: the view holds the process then
    // A popup always takes its opener's process. Any other view takes the process of a peer picked
    // by process_peer. With no peer, a remote page takes a warm process if one is ready. An own
    // page with no peer leaves process_of null, so new_web_view makes it in the context.
    if (auto* peer = related ? nullptr : state.records.process_peer(page)) {
        process_of = peer->view;
    } else if (!related && !page.own_page) {
        warm = take_warm_process(state);
        process_of = warm.get();
    }
    WebKitWebView* view = new_web_view(state.context(), options, process_of);
    auto record = std::make_unique<WebViewRecord>();
    record->own_page = page.own_page;
    record->label = options.label;
    record->window = window;
    record->view = view;
    record->own = own;
    record->on_navigation = options.on_navigation;
    record->on_new_window = options.on_new_window;
    record->related_to = related;
    // add returns the stored record, which stays at the same address while the map holds it, so
    // the connect calls may keep a reference to it.
    WebViewRecord& stored = state.records.add(std::move(record));
    // Before the view's web process starts, which asks about every main-frame hop.
    connect_navigation(state, stored);
    connect_popup_signals(state, stored);
    connect_ipc_receipt(state, stored);
    return view;
}

Status add_child(BackendState& state, WindowRecord& window, const WebViewOptions& options,
                 LogicalPosition position, LogicalSize size) {
    // Only a window made without its own web view has a layout to hold child views.
    if (!window.layout) return fail("window " + window.label + " holds its own web view");
    if (options.opener) return fail("a popup web view needs a window of its own");
    // own is false: the view is placed in the window's layout instead of filling the window.
    auto view = make(state, window.label, options, false);
    if (!view) return view.error();
    GtkWidget* widget = GTK_WIDGET(*view);
    // Logical coordinates are rounded to whole pixels; lround rounds halves away from zero, so x
    // 10.5 gives 11.
    gtk_layout_put(window.layout, widget, int(std::lround(position.x)),
                   int(std::lround(position.y)));
    gtk_widget_set_size_request(widget, int(std::lround(size.width)),
                                int(std::lround(size.height)));
    gtk_widget_show(widget);
    // forget_window drops the records of the views listed here when the window goes.
    window.webviews.push_back(options.label);
    // The load starts only after the view is recorded and its navigation handler is connected.
    webkit_web_view_load_uri(*view, options.url.href().c_str());
    if (options.focused) gtk_widget_grab_focus(widget);
    return ok();
}

Result<std::string> url(WebViewRecord& record) {
    const char* uri = webkit_web_view_get_uri(record.view);
    // WebKit gives no address until a load has begun.
    if (!uri) return fail("webview " + record.label + " has no address yet");
    return std::string(uri);
}

Status navigate(WebViewRecord& record, const Url& url) {
    webkit_web_view_load_uri(record.view, url.href().c_str());
    return ok();
}

Status eval(WebViewRecord& record, const std::string& script) {
    // No callback is passed, so neither the script's result nor its errors come back; the call
    // reports success either way.
    webkit_web_view_evaluate_javascript(record.view, script.data(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return ok();
}

Status set_bounds(BackendState& state, WebViewRecord& record, PhysicalRect bounds) {
    auto* window = state.records.find_window(record.window);
    // A view that fills its window has no layout to be moved in.
    if (!window || !window->layout) return fail("webview " + record.label + " fills its window");
    // Bounds are physical and the layout is logical. At scale 2, x 301 becomes lround(150.5),
    // which is 151.
    const int scale = scale_of(*window);
    GtkWidget* widget = GTK_WIDGET(record.view);
    gtk_layout_move(window->layout, widget, windows::to_logical(bounds.position.x, scale),
                    windows::to_logical(bounds.position.y, scale));
    gtk_widget_set_size_request(widget, windows::to_logical(int32_t(bounds.size.width), scale),
                                windows::to_logical(int32_t(bounds.size.height), scale));
    return ok();
}

Status set_visible(WebViewRecord& record, bool visible) {
    gtk_widget_set_visible(GTK_WIDGET(record.view), visible);
    return ok();
}

}  // namespace shell::gtk::webviews
