#pragma once
// An HTTP client for the shell's own requests (the updater's): GET over HTTPS only, redirects
// included, with a body delivered chunk by chunk and bounded when asked. TLS is always verified;
// the trust store is the system's unless a CA file is named.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/result.h"

namespace shell {

// Set once when requests are to stop (the program is ending): a request in flight ends within a
// fraction of a second, and one made after it at once, with an error that says so.
class AbortSignal {
  public:
    void set() { set_.store(true); }
    bool is_set() const { return set_.load(); }

  private:
    std::atomic<bool> set_{false};
};

// What a client is made with; a hook may adjust it before the client is made.
struct HttpClientBuilder {
    std::string user_agent;
    std::optional<std::chrono::nanoseconds> timeout;          // the whole request, body included
    std::optional<std::chrono::nanoseconds> connect_timeout;  // establishing the connection
    std::optional<std::filesystem::path> ca_file;             // instead of the system store
    // A response whose body would pass this many bytes fails: an announced Content-Length above
    // it before the body is read, a longer body as it passes the bound.
    std::optional<uint64_t> max_body;
    std::shared_ptr<const AbortSignal> abort;  // none: requests run to their end or time-out

    HttpClientBuilder& with_user_agent(std::string text) {
        user_agent = std::move(text);
        return *this;
    }
    HttpClientBuilder& with_timeout(std::chrono::nanoseconds value) {
        timeout = value;
        return *this;
    }
    HttpClientBuilder& with_connect_timeout(std::chrono::nanoseconds value) {
        connect_timeout = value;
        return *this;
    }
    HttpClientBuilder& with_max_body(uint64_t bytes) {
        max_body = bytes;
        return *this;
    }
    HttpClientBuilder& with_abort(std::shared_ptr<const AbortSignal> signal) {
        abort = std::move(signal);
        return *this;
    }
};

// The final response's status line and headers (after redirects).
struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order

    // The first header of that name (lower case).
    std::optional<std::string> header(std::string_view name) const;
    bool success() const { return status >= 200 && status <= 299; }
};

// Gets each chunk of the body as it arrives; an error ends the request with that error.
using BodySink = std::function<Status(const HttpResponse& head, std::span<const uint8_t> chunk)>;

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // GET with the Accept header; the head once the whole response has arrived.
    virtual Result<HttpResponse> get(const std::string& url, const std::string& accept,
                                     const BodySink& sink) = 0;
};

using HttpClientFactory =
    std::function<Result<std::unique_ptr<HttpClient>>(const HttpClientBuilder& builder)>;

// The error of a body that passes its bound.
std::string body_too_large(uint64_t max_body);
// The error of a request ended by its abort signal.
std::string request_aborted(const std::string& url);
// "403 Forbidden": the code and its standard reason phrase.
std::string status_text(int status);
// A Content-Length value: an optional "+", then decimal digits only, within 64 bits.
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace shell
