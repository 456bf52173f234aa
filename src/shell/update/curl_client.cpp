/*
 * Implements HttpClient on libcurl. get sets up one easy handle per request and points curl's
 * header and body callbacks at a Transfer, which collects the head and feeds the caller's sink.
 * perform drives the transfer in its own multi-handle loop and looks at the abort signal between
 * waits. The outcome becomes one result in a fixed order: a caught exception, the sink's or
 * bound's error, an abort, the Content-Length bound, any other curl error, and then the head.
 * make_curl_client starts libcurl once per process.
 */
#include "shell/update/curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <mutex>

namespace shell {

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct MultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using Multi = std::unique_ptr<CURLM, MultiCleanup>;

// The longest wait for the network between two looks at the abort signal. curl's own loop
// (curl_easy_perform) waits up to a second on a stalled transfer, which is why the loop is ours.
constexpr int kAbortPollMs = 100;

// Runs the transfer to its end; CURLE_ABORTED_BY_CALLBACK once the signal is set.
CURLcode perform(CURL* easy, const AbortSignal* abort) {
    Multi multi(curl_multi_init());
    // Multi-handle failures are reported as CURLE_OUT_OF_MEMORY, which get turns into its generic
    // request error.
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    while (true) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        bool done = false;
        // Drains every queued message; CURLMSG_DONE carries the transfer's own result code.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        if (running == 0) {  // ended without saying how: not a success
            result = CURLE_RECV_ERROR;
            break;
        }
        // Read after each round of work and before each wait, so an abort is seen after at most
        // one poll of kAbortPollMs.
        if (abort && abort->is_set()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, kAbortPollMs, nullptr) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    // Detached before the multi handle is cleaned up on return, so get can still read the easy
    // handle's info.
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

bool global_ready() {
    static std::once_flag once;
    static bool ready = false;
    // call_once makes first use race-free across threads; a failed init is kept, so every later
    // call also returns false.
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

long milliseconds(std::chrono::nanoseconds value) {
    // Rounded up to at least 1 ms because 0 turns a curl time-out off: 1500 µs gives 2, and 0 ns
    // gives 1.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(value).count();
    return static_cast<long>(std::max<decltype(ms)>(ms, 1));
}

// One request's state, handed to curl's callbacks. Nothing is thrown through curl: what a
// callback throws is kept and thrown again once curl has returned.
struct Transfer {
    CURL* handle;
    const BodySink& sink;
    std::optional<uint64_t> max_body;
    HttpResponse head;
    uint64_t received = 0;
    std::optional<Error> sink_error;
    std::exception_ptr thrown;

    // Static with a void* so it fits curl's C callback type; self is the Transfer set as
    // HEADERDATA.
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        try {
            t->header_line(std::string_view(data, size * count));
        } catch (...) {
            t->thrown = std::current_exception();
            return 0;  // not the line's length: curl ends the request
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        try {
            return t->body_chunk(std::span(reinterpret_cast<const uint8_t*>(data), size * count));
        } catch (...) {
            t->thrown = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }

    void header_line(std::string_view line) {
        while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // Each status line starts a new response, so after redirects or 1xx responses only the
            // final response's headers remain.
            head.headers.clear();  // a redirect's or an interim response's headers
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
            head.headers.emplace_back(std::move(name), std::string(value));
        }
    }

    size_t body_chunk(std::span<const uint8_t> chunk) {
        // Read on each chunk because the sink receives the head and may decide by its status.
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        received += chunk.size();
        // Checked before the sink runs, so the sink never sees bytes past the bound. With max_body
        // 10, chunks of 6 and 6 pass the first and fail the second at 12.
        if (max_body && received > *max_body) {
            sink_error = fail(body_too_large(*max_body));
            return CURL_WRITEFUNC_ERROR;
        }
        if (auto accepted = sink(head, chunk); !accepted) {
            sink_error = accepted.error();
            return CURL_WRITEFUNC_ERROR;
        }
        return chunk.size();
    }
};

class CurlClient : public HttpClient {
  public:
    explicit CurlClient(HttpClientBuilder builder) : builder_(std::move(builder)) {}

    Result<HttpResponse> get(const std::string& url, const std::string& accept,
                             const BodySink& sink) override {
        // A request made after the signal fails at once without touching the network.
        if (builder_.abort && builder_.abort->is_set()) return fail(request_aborted(url));
        Easy easy(curl_easy_init());
        if (!easy) return fail("the HTTP client could not be made");
        CURL* h = easy.get();
        Slist headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
        if (!headers) return fail("the HTTP client could not be made");
        // Zeroed so an empty first byte later shows that curl wrote no message.
        char error_text[CURL_ERROR_SIZE] = {};
        Transfer transfer{h, sink, builder_.max_body};

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_USERAGENT, builder_.user_agent.c_str());
        // Every request and every redirect it follows stays on HTTPS.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (builder_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, builder_.ca_file->c_str());
        // Worker threads: no signals for the time-outs.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Large packages: reads as large as the curl tool makes.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 102400L);
        // An announced Content-Length above the bound fails before the body is read.
        if (builder_.max_body) {
            // curl_off_t is signed, so a larger bound is clamped instead of wrapping negative.
            const auto most = static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max());
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(std::min(*builder_.max_body, most)));
        }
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

        CURLcode code = perform(h, builder_.abort.get());
        // A sink's or bound's failure makes curl report a write error, so the stored cause is
        // returned before the curl code is looked at.
        if (transfer.thrown) std::rethrow_exception(transfer.thrown);
        if (transfer.sink_error) return *transfer.sink_error;
        if (code == CURLE_ABORTED_BY_CALLBACK) return fail(request_aborted(url));
        if (code == CURLE_FILESIZE_EXCEEDED && builder_.max_body) {
            return fail(body_too_large(*builder_.max_body));
        }
        if (code != CURLE_OK) {
            std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
            return fail("error sending request for url (" + url + "): " + detail);
        }
        // Read again because a response without a body never reaches body_chunk.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        transfer.head.status = static_cast<int>(status);
        return std::move(transfer.head);
    }

  private:
    HttpClientBuilder builder_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_curl_client(const HttpClientBuilder& builder) {
    // The builder is copied into the client, so later changes to the caller's builder do not reach
    // it.
    if (!global_ready()) return fail("the HTTP client could not be made: libcurl did not start");
    return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(builder));
}

}  // namespace shell
