/*
 * Performs HTTP GET requests through libcurl's easy interface, streaming each response body to a
 * caller's sink while collecting the status and headers. make_curl_client starts libcurl's global
 * state once per process, then builds a CurlClient holding a copy of the builder's settings. Each
 * get call makes a fresh easy handle and header list, both owned by unique_ptrs that free them
 * with curl's own functions, and points both callbacks at a Transfer on its stack. Header lines
 * reach on_header and body chunks reach on_body, which refreshes the status before each sink call.
 * A sink's refusal aborts the transfer, and that error is returned in preference to curl's.
 */
#include "curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace shell {

namespace {

// Lets unique_ptr release the handle with curl_easy_cleanup, so every early return in get frees
// it.
struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// curl_global_init runs at most once per process, under call_once so concurrent first callers wait
// for it; a failure is remembered, and every later call reports false without retrying.
bool global_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Rounds up to whole milliseconds and never returns less than 1, since 0 means no time-out to
// curl: 1500 µs gives 2, and a zero or negative span gives 1.
long milliseconds(std::chrono::nanoseconds value) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(value).count();
    return static_cast<long>(std::max<decltype(ms)>(ms, 1));
}

// One request's state, handed to curl's callbacks.
struct Transfer {
    CURL* handle;
    const BodySink& sink;
    HttpResponse head;
    std::optional<Error> sink_error;

    // curl passes one header line per call, line ending included. Trailing CR and LF are stripped,
    // names are lowercased and values trimmed of spaces and tabs, so "Content-Type:  text/html
    // \r\n" becomes ("content-type", "text/html"). The blank line ending a block has no colon and
    // is skipped. Returning the full byte count tells curl to carry on.
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            t->head.headers.clear();  // a redirect's or an interim response's headers
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            t->head.headers.emplace_back(std::move(name), std::string(value));
        }
        return size * count;
    }

    // The response code is read at each chunk because on_header never parses the status line, so
    // the sink always sees a status with the head. On refusal the sink's error is stored for get,
    // and CURL_WRITEFUNC_ERROR makes curl_easy_perform stop with a write error.
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        t->head.status = static_cast<int>(status);
        auto chunk = std::span(reinterpret_cast<const uint8_t*>(data), size * count);
        if (auto accepted = t->sink(t->head, chunk); !accepted) {
            t->sink_error = accepted.error();
            return CURL_WRITEFUNC_ERROR;
        }
        return chunk.size();
    }
};

class CurlClient : public HttpClient {
  public:
    explicit CurlClient(HttpClientBuilder builder) : builder_(std::move(builder)) {}

    // No handle state carries over between calls. Every option is set before curl_easy_perform,
    // and transfer, error_text and headers must outlive that call because curl keeps pointers to
    // them.
    Result<HttpResponse> get(const std::string& url, const std::string& accept,
                             const BodySink& sink) override {
        Easy easy(curl_easy_init());
        if (!easy) return fail("the HTTP client could not be made");
        CURL* h = easy.get();
        // curl_slist_append returns null when it cannot allocate, which the next line checks.
        Slist headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
        if (!headers) return fail("the HTTP client could not be made");
        // Zeroed so that an empty buffer can be told apart after the call; curl writes to it only
        // on failure.
        char error_text[CURL_ERROR_SIZE] = {};
        // Holds the sink by reference and lives on this stack frame, which covers the whole of
        // curl_easy_perform.
        Transfer transfer{h, sink, {}, std::nullopt};

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_USERAGENT, builder_.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        // Ten redirects at most; the redirect protocol list above keeps a Location header from
        // switching to any other scheme.
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 is the one that makes curl match the host name against the certificate.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (builder_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, builder_.ca_file->c_str());
        // Worker threads: no signals for the time-outs.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Large packages: reads as large as the curl tool makes.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 102400L);
        if (builder_.timeout)
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(*builder_.timeout));
        if (builder_.connect_timeout) {
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(*builder_.connect_timeout));
        }
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

        CURLcode code = curl_easy_perform(h);
        // Checked before code, because a refused chunk makes curl report a generic write error and
        // the sink's own error says more.
        if (transfer.sink_error) return *transfer.sink_error;
        if (code != CURLE_OK) {
            // Falls back to curl's generic text for the code when the error buffer stayed empty.
            std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
            return fail("error sending request for url (" + url + "): " + detail);
        }
        // Read again after the transfer because on_body never runs when the body is empty, so the
        // status would otherwise stay 0.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        transfer.head.status = static_cast<int>(status);
        return std::move(transfer.head);
    }

  private:
    HttpClientBuilder builder_;
};

}  // namespace

// Fails before building a client when libcurl's global start failed; otherwise the builder is
// copied into the new client.
Result<std::unique_ptr<HttpClient>> make_curl_client(const HttpClientBuilder& builder) {
    if (!global_ready()) return fail("the HTTP client could not be made: libcurl did not start");
    return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(builder));
}

}  // namespace shell
