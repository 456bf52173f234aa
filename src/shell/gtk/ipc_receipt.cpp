/*
 * Connects a web view's user-message and web-process-terminated signals. Invoke messages are
 * decoded, checked for a known caller origin and a ready web view, then handed to the host with
 * the view's and window's labels; every failing step rejects through the same responder. A web
 * process that ended for a reason other than an API call is reloaded.
 */
#include "shell/gtk/ipc_receipt.h"

#include <cstdio>

#include "shell/gtk/ipc_bridge.h"
#include "shell/gtk/ipc_message.h"
#include "shell/gtk/ipc_protocol.h"

namespace shell::gtk {

namespace {

// Returns FALSE for messages of other names so other handlers can take them, TRUE once an invoke
// is taken.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, Target* target) {
    if (g_strcmp0(webkit_user_message_get_name(message), ipc::kInvokeMessage) != 0) return FALSE;
    run_guarded([&] {
        auto* self = target->state;
        // Made before any check so that each early return still answers the page.
        Responder responder = reply_responder(message);
        // Looked up by label at each message, so a view whose record is gone is rejected below
        // rather than used.
        auto* record = self->records.find_webview(target->label);
        auto parsed = parse_invoke(webkit_user_message_get_parameters(message));
        if (!parsed) {
            responder.reject(parsed.error().message);
            return;
        }
        auto origin = caller_origin(parsed->document_uri);
        if (!origin) {
            responder.reject(origin.error().message);
            return;
        }
        // Checked after decoding, so a malformed message reports its own error even when the view
        // is not ready.
        if (!record || !self->host) {
            responder.reject("the web view is not ready");
            return;
        }
        self->host->invoke(IpcCall{record->label, record->window, std::move(*origin),
                                   std::move(parsed->command), std::move(parsed->body), responder});
    });
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               Target* target) {
    std::fprintf(stderr, "web process of %s ended (%d); reloading\n", target->label.c_str(),
                 int(reason));
    // A termination asked for through the API is left as it is.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

}  // namespace

void connect_ipc_receipt(BackendState& state, WebViewRecord& record) {
    gpointer view = record.view;
    connect(state, view, "user-message-received", on_user_message, record.label);
    connect(state, view, "web-process-terminated", on_web_process_terminated, record.label);
}

}  // namespace shell::gtk
