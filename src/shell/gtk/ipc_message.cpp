/*
 * Decodes the parameters of an invoke user message into an InvokeMessage and maps the calling
 * document's address to a CallerOrigin.
 */
#include "shell/gtk/ipc_message.h"

#include "shell/core/backend.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/ipc_protocol.h"
#include "shell/text/json.h"

namespace shell::gtk {

// The type is checked first because g_variant_get with a format the value does not match is not
// allowed.
Result<InvokeMessage> parse_invoke(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ipc::kInvokeFormat))) {
        return fail("malformed invoke message");
    }
    GVariant* command_variant = nullptr;
    gboolean is_bytes = FALSE;
    GVariant* body_variant = nullptr;
    const char* document_uri = nullptr;
    gboolean main_frame = FALSE;
    // The two byte arrays come out as new variant references, freed by the holders below; the
    // string is borrowed from parameters and copied into message before they go.
    g_variant_get(parameters, "(@ayb@ay&sb)", &command_variant, &is_bytes, &body_variant,
                  &document_uri, &main_frame);
    GVariantPtr command_holder(command_variant);
    GVariantPtr body_holder(body_variant);
    gsize command_size = 0;
    // An empty array may give a null pointer, so the command falls back to empty; assign with the
    // size keeps every byte, NULs included.
    const auto* command = static_cast<const char*>(
        g_variant_get_fixed_array(command_variant, &command_size, sizeof(char)));
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(
        g_variant_get_fixed_array(body_variant, &size, sizeof(uint8_t)));
    InvokeMessage message;
    message.command.assign(command ? command : "", command_size);
    message.document_uri = document_uri;
    message.main_frame = main_frame;
    if (is_bytes) {
        message.body = Bytes(data, data + size);
        return message;
    }
    // A text body must parse as JSON: "[1,2]" becomes an array, while an empty body or bad text
    // gives an error.
    auto json = parse_json({reinterpret_cast<const char*>(data), size});
    if (!json) return fail("the arguments are not JSON");
    message.body = std::move(*json);
    return message;
}

// Only the local scheme on the local host counts as LocalOrigin; the same scheme on any other
// host, and every other address, becomes an origin of its own parsed URL.
Result<CallerOrigin> caller_origin(const std::string& document_uri) {
    if (document_uri.empty()) return fail("the calling document is unknown");
    auto url = Url::parse(document_uri);
    if (!url) return fail("the calling document has no address");
    if (url->scheme() == kLocalScheme && url->host() == std::string(kLocalHost)) {
        return CallerOrigin(LocalOrigin{});
    }
    return CallerOrigin(*url);
}

}  // namespace shell::gtk
