#pragma once
// A URL as the WHATWG URL Standard parses, serializes and compares it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A tuple origin (scheme, host, port) or an opaque one; opaque origins equal no origin.
struct Origin {
    std::string scheme;
    std::string host;              // serialized host (IPv6 in brackets)
    std::optional<uint16_t> port;  // none when it is the scheme's default
    bool opaque = true;

    std::string serialize() const;  // "null" when opaque
    bool same_origin(const Origin& other) const;
};

class Url {
  public:
    // The basic URL parser; none on failure.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
    static std::optional<Url> parse(std::string_view input, std::string_view base);

    const std::string& href() const { return href_; }
    std::string scheme() const;  // without ":"
    std::string username() const;
    std::string password() const;
    std::optional<std::string> host() const;      // serialized; none when the URL has no host
    std::optional<uint16_t> port() const;         // none when absent or the default
    uint16_t port_or_default() const;             // 0 when the scheme has no default
    std::string path() const;                     // serialized path
    std::optional<std::string> query() const;     // without "?"
    std::optional<std::string> fragment() const;  // without "#"
    bool has_opaque_path() const;
    bool is_special() const;
    Origin origin() const;

    // The serializer's output without "#fragment".
    std::string href_without_fragment() const;

    bool operator==(const Url& other) const { return href_ == other.href_; }

  private:
    friend struct UrlBuilder;
    static constexpr uint32_t kNone = UINT32_MAX;

    // The serialized URL and where each component sits in it, so a URL is one allocation.
    std::string href_;
    uint32_t scheme_end_ = 0;    // the ":" after the scheme
    uint32_t username_end_ = 0;  // ":" before the password, "@", or host_start_
    uint32_t host_start_ = 0;
    uint32_t host_end_ = 0;
    uint32_t path_start_ = 0;
    uint32_t query_start_ = kNone;     // the "?"
    uint32_t fragment_start_ = kNone;  // the "#"
    std::optional<uint16_t> port_;
    bool has_host_ = false;
    bool opaque_path_ = false;
};

// The scheme's default port, none for schemes without one.
std::optional<uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded parsing of a query string.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace shell
