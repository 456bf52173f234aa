/*
 * Helpers shared by HTTP clients: header lookup on a response, the error texts for a body bound
 * and an abort, status reason phrases, and Content-Length parsing.
 */
#include "shell/update/http_client.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace shell {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Exact comparison with the stored lower-cased names, so name must be given in lower case;
        // the first match wins.
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string body_too_large(uint64_t max_body) {
    // With max_body 1048576 the text ends "bound of 1048576 bytes".
    return "the response is larger than its bound of " + std::to_string(max_body) + " bytes";
}

std::string request_aborted(const std::string& url) {
    return "the request for url (" + url + ") was aborted";
}

std::string status_text(int status) {
    // Built once on first call and shared by later calls.
    static const std::map<int, const char*> reasons = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // A code outside the table keeps its number: 299 gives "299 <unknown status code>".
    auto it = reasons.find(status);
    return std::to_string(status) + " " +
           (it == reasons.end() ? "<unknown status code>" : it->second);
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
    // Only one "+" is dropped, so "++1" then fails the digit check.
    if (value.starts_with('+')) value.remove_prefix(1);
    // Only digits pass, so "-1", " 5", "1.0", "" and a lone "+" are refused.
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // from_chars reports out of range above 2^64 − 1, so "18446744073709551616" is refused;
    // "+0042" gives 42.
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return length;
}

}  // namespace shell
