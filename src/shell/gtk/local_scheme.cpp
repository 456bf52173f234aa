/*
 * Serves the shell's local URI scheme from an asset source. register_on gives WebKit a heap copy
 * of the shared State pointer, freed with the scheme's data, so a source set later is seen by
 * every request. Each request goes from its URI through asset_key to the source, answering 200
 * with the key's MIME type or 404 with a plain-text body.
 */
#include "shell/gtk/local_scheme.h"

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/core/assets.h"
#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {

// The body moves to the heap and the GBytes frees it when its last reference goes, so the data
// outlives this call for as long as WebKit reads the stream.
void respond(WebKitURISchemeRequest* request, guint status, const char* reason,
             const std::string& mime, std::vector<uint8_t> body) {
    auto* heap = new std::vector<uint8_t>(std::move(body));
    const gsize length = heap->size();
    GBytesPtr bytes(g_bytes_new_with_free_func(
        heap->data(), length, [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
        heap));
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    // The status, type and length are set on the response and again as HTTP headers.
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
    // The response takes the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// Other schemes or hosts give no key; "/" or an empty path gives "/index.html", and "/a%20b.png"
// decodes to "/a b.png".
std::optional<std::string> asset_key(const Url& url) {
    if (url.scheme() != kLocalScheme || url.host() != std::string(kLocalHost)) return std::nullopt;
    std::string path = url.path();
    if (path.empty() || path == "/") return std::string("/index.html");
    GCharPtr decoded(g_uri_unescape_string(path.c_str(), nullptr));
    // A path whose escapes do not decode gives no key, and so a 404.
    if (!decoded) return std::nullopt;
    std::string key(decoded.get());
    if (key.find('\0') != std::string::npos) return std::nullopt;
    return key;
}

void LocalScheme::register_on(WebKitWebContext* context) {
    // One shared_ptr copy per registration, deleted by the destroy function passed with it.
    auto* held = new std::shared_ptr<State>(state_);
    webkit_web_context_register_uri_scheme(
        context, std::string(kLocalScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            const auto& state = *static_cast<std::shared_ptr<State>*>(data);
            auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
            // An address that does not parse, or names no local asset, falls to the 404.
            std::optional<std::string> key = url ? asset_key(*url) : std::nullopt;
            std::optional<std::vector<uint8_t>> body;
            // Requests before set_source, and keys the source has no asset for, get 404.
            if (key && state->source) body = state->source(*key);
            if (!body) {
                const std::string text = "Not Found";
                respond(request, 404, "Not Found", "text/plain",
                        std::vector<uint8_t>(text.begin(), text.end()));
                return;
            }
            respond(request, 200, "OK", std::string(mime_type(*key)), std::move(*body));
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    // Secure lets pages of the scheme count as secure contexts; CORS enabled lets them make and
    // answer cross-origin requests.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kLocalScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kLocalScheme).c_str());
}

}  // namespace shell::gtk
