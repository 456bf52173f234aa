// The web-process extension: gives every frame the page-side invoke function and the drag
// region, and carries each call to the UI process with the address of the calling document.
// It also puts each main-frame navigation hop to the UI process before it is sent
// (navigation.cpp).

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "shell/gtk/ipc_protocol.h"
#include "shell/gtk/webext/navigation.h"

namespace {

namespace ipc = shell::gtk::ipc;

// Takes the private post function; defines the public one and the drag region's listeners.
constexpr const char* kBootstrap = R"JS((function (post) {
    'use strict';
    const stringify = JSON.stringify;
    const U8 = Uint8Array, AB = ArrayBuffer;
    const invoke = function (command, args) {
        return new Promise(function (resolve, reject) {
            let bytes = null, text = null;
            if (args instanceof AB) bytes = new U8(args);
            else if (args instanceof U8) bytes = args;
            else text = args === undefined ? '{}' : stringify(args);
            if (text === undefined) text = 'null';
            post(String(command), bytes, text, resolve, reject);
        });
    };
    Object.defineProperty(window, '@FUNCTION@', {value: invoke});
    const region = '[@DRAG@]';
    const exempt = 'button, input, a, select, textarea';
    const inRegion = function (e) {
        const t = e.target;
        return t instanceof Element && t.closest(region) !== null && t.closest(exempt) === null;
    };
    const quiet = function () {};
    window.addEventListener('mousedown', function (e) {
        if (e.button !== 0 || e.detail > 1 || !inRegion(e)) return;
        invoke('plugin:window|start_dragging').catch(quiet);
    }, true);
    window.addEventListener('dblclick', function (e) {
        if (e.button !== 0 || !inRegion(e)) return;
        invoke('plugin:window|internal_toggle_maximize').catch(quiet);
    }, true);
}))JS";

// One per script global, that is per document: a frame's current address is already the next
// document's while the old one runs its pagehide, unload and visibilitychange handlers.
struct Caller {
    WebKitWebExtension* extension;
    // The page is looked up by this id at each call, so a page that is gone is noticed instead of
    // used.
    guint64 page_id;
    // A weak reference, so the native function does not keep its frame alive, and a frame gone by
    // call time fails the call.
    GWeakRef frame;
    std::string document_uri;  // empty: unknown, every call is refused
};

// The promise's resolve and reject, each holding one reference. Each Pending is settled exactly
// once, either in post or in on_reply, and settle releases both references and deletes it.
struct Pending {
    JSCValue* resolve;
    JSCValue* reject;
};

// Calls resolve or reject with value and discards the result. An exception the call leaves in the
// context is cleared.
void settle(Pending* pending, bool ok, JSCValue* value) {
    JSCValue* result = jsc_value_function_call(ok ? pending->resolve : pending->reject,
                                               JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result) g_object_unref(result);
    JSCContext* context = jsc_value_get_context(pending->resolve);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

void settle_with_text(Pending* pending, bool ok, const char* text) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(pending->resolve), text);
    settle(pending, ok, value);
    g_object_unref(value);
}

// A failed send rejects with the GError's message, and a reply not of kReplyFormat rejects as
// malformed. Otherwise the reply's flag picks resolve or reject, and its JSON text becomes the
// value.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        settle_with_text(pending, false, error ? error->message : "no reply");
        if (error) g_error_free(error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ipc::kReplyFormat))) {
        settle_with_text(pending, false, "malformed reply");
        g_object_unref(reply);
        return;
    }
    gboolean ok = FALSE;
    const char* json = nullptr;
    // &s borrows the string from parameters, which stays valid until reply is unreferenced at the
    // end.
    g_variant_get(parameters, "(b&s)", &ok, &json);
    JSCContext* context = jsc_value_get_context(pending->resolve);
    JSCValue* value = jsc_value_new_from_json(context, json);
    // Text that does not parse as JSON settles with undefined, so the promise still settles.
    if (!value) {
        if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
        value = jsc_value_new_undefined(context);
    }
    settle(pending, ok, value);
    g_object_unref(value);
    g_object_unref(reply);
}

// post(command, bytes or null, JSON text or null, resolve, reject)
void post(GPtrArray* args, gpointer data) {
    // With fewer than five arguments there are no promise functions to settle, so the call is
    // ignored before anything is allocated.
    if (args->len < 5) return;
    auto* caller = static_cast<Caller*>(data);
    auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
    // References on resolve and reject are taken before any check, so every later path must end in
    // settle or in on_reply.
    auto* pending = new Pending{JSC_VALUE(g_object_ref(arg(3))), JSC_VALUE(g_object_ref(arg(4)))};

    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&caller->frame));
    WebKitWebPage* page = webkit_web_extension_get_page(caller->extension, caller->page_id);
    // document_uri is empty when the global's location could not be read at creation, and then
    // every call from that global is refused.
    if (!frame || !page || caller->document_uri.empty()) {
        if (frame) g_object_unref(frame);
        settle_with_text(
            pending, false,
            frame && page ? "the calling document is unknown" : "the calling frame is gone");
        return;
    }
    GBytes* command = jsc_value_to_string_as_bytes(arg(0));
    // The bootstrap passes bytes only for an ArrayBuffer or Uint8Array. Otherwise the JSON text in
    // argument 2 becomes the body.
    const bool is_bytes = jsc_value_is_typed_array(arg(1));
    GBytes* body = nullptr;
    if (is_bytes) {
        gsize length = 0;
        gpointer bytes = jsc_value_typed_array_get_data(arg(1), &length);
        body = g_bytes_new(bytes, length);
    } else {
        char* text = jsc_value_to_string(arg(2));
        body = g_bytes_new_take(text, strlen(text));
    }
    // The message holds the command bytes, the is-bytes flag, the body bytes, the calling
    // document's address and the main-frame flag. g_variant_new takes the floating child variants,
    // so only the GBytes references are dropped below.
    GVariant* parameters = g_variant_new(
        "(@ayb@aysb)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, command, TRUE), is_bytes,
        g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body, TRUE),
        caller->document_uri.c_str(), webkit_frame_is_main_frame(frame));
    WebKitUserMessage* message = webkit_user_message_new(ipc::kInvokeMessage, parameters);
    // on_reply settles pending whatever the outcome.
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
    g_bytes_unref(body);
    g_bytes_unref(command);
    g_object_unref(frame);
}

// Runs when the native function is destroyed. The weak reference is cleared before the Caller is
// freed.
void free_caller(gpointer data) {
    auto* caller = static_cast<Caller*>(data);
    g_weak_ref_clear(&caller->frame);
    delete caller;
}

// Fills in the function name and the drag attribute, one replacement each. The caller owns the
// returned string.
char* bootstrap_source() {
    GString* source = g_string_new(kBootstrap);
    g_string_replace(source, "@FUNCTION@", ipc::kInvokeFunction, 1);
    g_string_replace(source, "@DRAG@", ipc::kDragRegionAttribute, 1);
    return g_string_free(source, FALSE);
}

// The address of the global's own document. Read from the global's Location, which page
// script can neither replace nor shadow, rather than from the frame, which may already show the
// next document (a global can be made late, for an inline handler run while its document is
// being left).
std::string document_address(JSCContext* context) {
    std::string address;
    // A missing or non-object location, or a non-string href, leaves the address empty. An
    // exception raised while reading also empties it.
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* location = jsc_value_object_get_property(global, "location");
    JSCValue* href = location && jsc_value_is_object(location)
                         ? jsc_value_object_get_property(location, "href")
                         : nullptr;
    if (href && jsc_value_is_string(href)) {
        char* text = jsc_value_to_string(href);
        address = text;
        g_free(text);
    }
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        address.clear();
    }
    if (href) g_object_unref(href);
    if (location) g_object_unref(location);
    g_object_unref(global);
    return address;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
    // Made once and never freed, so every global gets the same bootstrap text.
    static char* const source = bootstrap_source();
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    // One Caller per global, with the document address read while this global is new.
    auto* caller = new Caller{static_cast<WebKitWebExtension*>(data),
                              webkit_web_page_get_id(page),
                              {},
                              document_address(context)};
    g_weak_ref_init(&caller->frame, frame);
    // The Caller belongs to the native function, and free_caller runs when that function is
    // destroyed.
    JSCValue* native = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(post), caller,
                                                       free_caller, G_TYPE_NONE);
    // The bootstrap evaluates to a function that takes post, so post never appears on window. Only
    // invoke is defined there, with defineProperty and a value alone, which makes it non-writable
    // and non-configurable.
    JSCValue* install = jsc_context_evaluate(context, source, -1);
    if (install && jsc_value_is_function(install)) {
        JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_NONE);
        if (result) g_object_unref(result);
    }
    // An exception raised while installing is logged and cleared so it does not stay in the page's
    // context.
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("page bridge: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    if (install) g_object_unref(install);
    g_object_unref(native);
    g_object_unref(context);
}

}  // namespace

// WebKit looks up this entry point in the extension module. Navigation watching and the per-global
// bootstrap are both set up here, once per web process.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    watch_navigations(extension);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), extension);
}
