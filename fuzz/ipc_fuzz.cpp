// The IPC message decoding: any message the web process could send is refused or read as it
// is, and its arguments only as strict JSON (no NUL byte, nothing after the value).
#include <glib.h>

#include <string_view>

#include "fuzz.h"
#include "shell/gtk/ipc_message.h"
#include "shell/gtk/ipc_protocol.h"
#include "shell/text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The serialized parameters, as untrusted as a compromised web process can make them.
    gpointer copy = g_memdup2(data, size);
    GVariant* parameters = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE(shell::gtk::ipc::kInvokeFormat), copy, size, FALSE, g_free, copy));
    auto message = shell::gtk::parse_invoke(parameters);

    GVariant* command = nullptr;
    gboolean is_bytes = FALSE, main_frame = FALSE;
    GVariant* body = nullptr;
    const char* document_uri = nullptr;
    g_variant_get(parameters, "(@ayb@ay&sb)", &command, &is_bytes, &body, &document_uri,
                  &main_frame);
    gsize command_length = 0;
    const auto* name =
        static_cast<const char*>(g_variant_get_fixed_array(command, &command_length, 1));
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(body, &length, 1));
    auto json = shell::parse_json({bytes, length});
    if (message) {
        FUZZ_CHECK(message->command == std::string_view(name ? name : "", command_length) &&
                   message->document_uri == document_uri);
        FUZZ_CHECK(message->main_frame == bool(main_frame));
        if (is_bytes) {
            const auto* raw = std::get_if<shell::Bytes>(&message->body);
            FUZZ_CHECK(raw && raw->size() == length);
        } else {
            const auto* value = std::get_if<shell::Json>(&message->body);
            FUZZ_CHECK(value && json && *value == *json);
        }
    } else {
        FUZZ_CHECK(!is_bytes && !json);
    }
    g_variant_unref(command);
    g_variant_unref(body);
    g_variant_unref(parameters);
    return 0;
}
