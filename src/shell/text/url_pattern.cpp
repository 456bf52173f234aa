#include "shell/text/url_pattern.h"

namespace shell {

namespace {

// "*" matches any run of characters, everything else itself.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: on a mismatch after a "*", that star takes one
    // more text character. For "a*c" against "abc", "a" matches and "*" records resume 1. "c" then
    // fails on "b", so the star takes "b" and "c" matches.
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Characters with a meaning in the full syntax (groups, modifiers, regular expressions, escapes)
// that this subset does not have; a pattern using them does not compile.
bool has_syntax_outside_subset(std::string_view s) {
    return s.find_first_of(":(){}+\\?#") != std::string_view::npos;
}

// The same for a hostname, where an IPv6 literal brings its own colons.
bool host_has_syntax_outside_subset(std::string_view s) {
    // Inside brackets ":" separates IPv6 groups, so it is allowed there while "*" is not.
    if (!s.empty() && s[0] == '[') return s.find_first_of("(){}+\\?#*") != std::string_view::npos;
    return has_syntax_outside_subset(s);
}

bool valid_scheme(std::string_view s) {
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The literal parts of a hostname with wildcards: ASCII that a host may contain, lower-cased
// where the URL parser folds the host's case (special schemes; other hosts keep theirs).
bool canonical_wildcard_host(std::string& host, bool fold_case) {
    for (char& c : host) {
        auto u = static_cast<unsigned char>(c);
        // Non-ASCII, controls, space, DEL and the listed delimiters are refused, because a
        // wildcard host is kept as written instead of going through the URL parser.
        if (u >= 0x80 || u <= 0x20 || u == 0x7F) return false;
        if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return false;
        if (fold_case && c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    return true;
}

}  // namespace

std::optional<UrlPattern> UrlPattern::compile(std::string_view text) {
    UrlPattern p;
    p.text_ = std::string(text);
    // In the full syntax "*?" is an optional wildcard, not a wildcard and a search.
    if (text.find("*?") != std::string_view::npos) return std::nullopt;

    size_t colon = text.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view scheme = text.substr(0, colon);
    if (!valid_scheme(scheme)) return std::nullopt;
    // Lower-cased as the URL parser does; valid_scheme has already refused "*", so the protocol
    // always compares literally.
    for (char c : scheme) p.protocol_ += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    std::string_view rest = text.substr(colon + 3);

    std::string_view hash, search;
    bool has_hash = false, has_search = false;
    // The fragment is cut first, so a "?" after "#" stays in it, where the subset check then
    // refuses it.
    if (size_t h = rest.find('#'); h != std::string_view::npos) {
        hash = rest.substr(h + 1);
        rest = rest.substr(0, h);
        has_hash = true;
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        search = rest.substr(q + 1);
        rest = rest.substr(0, q);
        has_search = true;
    }
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view pathname = slash == std::string_view::npos ? "" : rest.substr(slash);

    // The authority: a hostname (an IPv6 literal in brackets, or "*" wildcards) and a port.
    std::string_view hostname = authority, port;
    bool has_port = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hostname = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
            has_port = true;
        }
    } else if (size_t c = authority.find(':'); c != std::string_view::npos) {
        hostname = authority.substr(0, c);
        port = authority.substr(c + 1);
        has_port = true;
    }
    // A pattern with an empty host or with userinfo ("user@host") does not compile.
    if (hostname.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    if (host_has_syntax_outside_subset(hostname) || has_syntax_outside_subset(pathname) ||
        has_syntax_outside_subset(search) || has_syntax_outside_subset(hash))
        return std::nullopt;

    // Literal text takes the form the URL parser gives it, so it compares with parsed URLs.
    const std::string prefix = p.protocol_ + "://";
    if (hostname.find('*') != std::string_view::npos) {
        p.hostname_ = std::string(hostname);
        // Special schemes are those with a default port, plus "file", which has none.
        const bool special = default_port(p.protocol_) || p.protocol_ == "file";
        if (!canonical_wildcard_host(p.hostname_, special)) return std::nullopt;
    } else {
        // Parsed inside a whole URL to get the host's canonical serialization; a host that comes
        // out absent or empty is refused.
        auto url = Url::parse(prefix + std::string(hostname) + "/");
        if (!url || !url->host() || url->host()->empty()) return std::nullopt;
        p.hostname_ = *url->host();
    }

    if (has_port && port != "*") {
        if (port.empty() || port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        if (value > 65535) return std::nullopt;
        auto def = default_port(p.protocol_);
        p.port_ = def && *def == value ? "" : std::to_string(value);
    } else if (has_port) {
        p.port_ = "*";
    }

    // An empty path or "/" alone matches any path.
    if (pathname.empty() || pathname == "/") {
        p.pathname_ = "*";
    } else {
        // Parsed after a fixed host "h" so the path gets the URL parser's encoding and dot-segment
        // handling; only path() is kept.
        auto url = Url::parse(prefix + "h" + std::string(pathname));
        if (!url) return std::nullopt;
        p.pathname_ = url->path();
    }
    // A missing or empty search (and below, hash) matches any, including none.
    if (!has_search || search.empty()) {
        p.search_ = "*";
    } else {
        auto url = Url::parse(prefix + "h/?" + std::string(search));
        if (!url) return std::nullopt;
        p.search_ = url->query().value_or("");
    }
    if (!has_hash || hash.empty()) {
        p.hash_ = "*";
    } else {
        auto url = Url::parse(prefix + "h/#" + std::string(hash));
        if (!url) return std::nullopt;
        p.hash_ = url->fragment().value_or("");
    }
    return p;
}

bool UrlPattern::matches(const Url& url) const {
    // A getter runs only when its pattern is not "*", and && stops at the first component that
    // fails.
    auto component = [](const std::string& pattern, auto get) {
        return pattern == "*" || wildcard_match(pattern, get());
    };
    return component(protocol_, [&] { return url.scheme(); }) &&
           component(hostname_, [&] { return url.host().value_or(""); }) &&
           component(port_, [&] { return url.port() ? std::to_string(*url.port()) : ""; }) &&
           component(pathname_, [&] { return url.path(); }) &&
           component(search_, [&] { return url.query().value_or(""); }) &&
           component(hash_, [&] { return url.fragment().value_or(""); });
}

}  // namespace shell
