/*
 * Parses URLs after the URL Standard's basic parser. Url::parse trims and cleans the input, then
 * Parser runs a state machine over it one code point, or one run of alike code points, per step,
 * filling a UrlBuilder. build() writes the record as one href string and stores offsets into it,
 * so the Url accessors return substrings of href_. Hosts pass through parse_host, which sends them
 * on to the IPv6, opaque, IPv4 or libidn2 domain handling. Origin, default_port and
 * parse_form_urlencoded rest on the same helpers.
 */
#include "shell/text/url.h"

#include <idn2.h>

#include <array>
#include <charconv>
#include <memory>

namespace shell {

namespace {

// Returned for positions past either end of the input, so states can test the end like a code
// point. Bytes are read as 0 to 255, so it never matches one.
constexpr int kEof = -1;

// ---- Code point classes ----

bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
    // Called only after is_hex or is_digit. (c | 0x20) folds 'A'-'F' onto 'a'-'f', so 'C' gives
    // 12.
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
char to_lower(char c) {
    // ASCII letters only; bytes at or above 0x80 pass through unchanged.
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ci(s.substr(0, prefix.size()), prefix);
}

bool is_forbidden_host(unsigned char c) {
    // The length is given because the list starts with a NUL byte, where a view built from the
    // bare literal would end.
    static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain(unsigned char c) {
    // Domains also refuse every C0 control, '%' and DEL, on top of the host list.
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- Percent-encode sets ----

struct EncodeSet {
    // Indexed by byte value; true means the byte is percent-encoded.
    std::array<bool, 256> bits{};
    bool has(unsigned char c) const { return bits[c]; }
};

constexpr EncodeSet make_set(const EncodeSet* parent, std::string_view extra) {
    EncodeSet s{};
    if (parent) {
        s = *parent;
    } else {
        // The root set holds the C0 controls and every byte above '~', which is DEL and every
        // non-ASCII byte.
        for (int c = 0; c < 256; ++c) s.bits[c] = c <= 0x1F || c > 0x7E;
    }
    for (char c : extra) s.bits[static_cast<unsigned char>(c)] = true;
    return s;
}

// The sets nest at compile time: each one copies its parent and adds bytes, so kUserinfo holds all
// of kPath, kPath all of kQuery, and every set holds all of kC0Control.
constexpr EncodeSet kC0Control = make_set(nullptr, "");
constexpr EncodeSet kFragment = make_set(&kC0Control, " \"<>`");
constexpr EncodeSet kQuery = make_set(&kC0Control, " \"#<>");
constexpr EncodeSet kSpecialQuery = make_set(&kQuery, "'");
constexpr EncodeSet kPath = make_set(&kQuery, "?^`{}");
constexpr EncodeSet kUserinfo = make_set(&kPath, "/:;=@[\\]^|");

void percent_encode_byte(std::string& out, unsigned char c) {
    // Uppercase hex digits: a space becomes %20, byte 0xC3 becomes %C3.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Non-ASCII bytes are in every set, so encoding UTF-8 byte by byte equals encoding by code point.
void append_encoded(std::string& out, unsigned char c, const EncodeSet& set) {
    if (set.has(c))
        percent_encode_byte(out, c);
    else
        out += static_cast<char>(c);
}

void append_encoded(std::string& out, std::string_view s, const EncodeSet& set) {
    // Runs of bytes that need no encoding are copied with one append, and a run breaks only at a
    // byte to encode: "a b" with kQuery gives "a", then "%20", then "b".
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (!set.has(c)) continue;
        out.append(s.data() + run, i - run);
        percent_encode_byte(out, c);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept as it is, so "%zz" and a trailing "%4"
        // pass through.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            // The decoded byte may leave invalid UTF-8; callers such as parse_host and the form
            // decoder pass the result through utf8_decode_lossy.
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- UTF-8 ----

// The Encoding Standard's UTF-8 decoder: scans one sequence at i; returns its length, or 0
// with `bad` set to the number of bytes that make one U+FFFD.
size_t utf8_sequence(std::string_view in, size_t i, size_t& bad) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) return 1;
    size_t need = 0;
    // lo and hi bound only the second byte. After E0, ED, F0 and F4 they narrow it to refuse
    // overlong forms, surrogates and values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        // A lead byte of 80 to C1 or F5 to FF is one U+FFFD on its own.
        bad = 1;
        return 0;
    }
    for (size_t j = 1; j <= need; ++j) {
        // A sequence cut short by the end, or broken by a byte out of range, makes one U+FFFD for
        // the bytes before the bad one; the bad byte is scanned again as a new start. E2 82 41
        // gives bad = 2, then 'A'.
        if (i + j >= in.size()) {
            bad = j;
            return 0;
        }
        auto n = static_cast<unsigned char>(in[i + j]);
        if (n < (j == 1 ? lo : 0x80) || n > (j == 1 ? hi : 0xBF)) {
            bad = j;
            return 0;
        }
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view in) {
    // The leading ASCII run is stepped over without the decoder, which would take it one byte at a
    // time with the same result.
    size_t ascii = 0;
    while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
    for (size_t i = ascii; i < in.size();) {
        size_t bad = 0;
        size_t n = utf8_sequence(in, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void append_utf8_sanitized(std::string& out, std::string_view in) {
    for (size_t i = 0; i < in.size();) {
        size_t bad = 0;
        size_t n = utf8_sequence(in, i, bad);
        if (n == 0) {
            // Replaces the bad bytes with one U+FFFD and resumes at the first byte not counted in
            // bad.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(in.substr(i, n));
            i += n;
        }
    }
}

// Valid input is returned as given, so only invalid input pays for a second string.
std::string utf8_decode_lossy(std::string s) {
    if (is_valid_utf8(s)) return s;
    std::string out;
    out.reserve(s.size() + 8);
    append_utf8_sanitized(out, s);
    return out;
}

// ---- Schemes ----

bool is_special_scheme(std::string_view s) {
    // Only these schemes are special: they get backslash-as-slash, a required host and their own
    // query encode set.
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- IPv4 ----

// The IPv4 number parser; none on failure. Values beyond 2^32 saturate, as all of them fail.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part fails, as in "1..2".
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // "0x" marks hex and a leading "0" marks octal: "0x1F" is 31, "010" is 8, "0x" alone is 0
    // because the loop never runs, and "0" by itself is decimal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        value = value * radix + d;
        // Capping at 2^40 keeps the next multiply from overflowing while staying above the largest
        // allowed result, 2^32-1, so every capped value still fails.
        if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
    }
    return value;
}

// Decides whether a host goes to the IPv4 parser. One trailing dot is ignored, then the last label
// must be all digits or a valid IPv4 number: "a.1." and "a.0x1f" qualify, "1.a" and "example.com"
// do not.
bool ends_in_a_number(std::string_view s) {
    if (!s.empty() && s.back() == '.') {
        s.remove_suffix(1);
        if (s.empty()) return false;  // the only part was empty
    }
    size_t dot = s.rfind('.');
    std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // A fifth part fails before it is parsed.
        if (count == 4) return std::nullopt;
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers[count++] = *n;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last part fills every byte the earlier parts left: with two parts it must be below 2^24,
    // and a lone part below 2^32.
    if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    uint64_t ipv4 = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
        if (i) out += '.';
    }
    return out;
}

// ---- IPv6 ----

std::optional<std::string> parse_ipv6(std::string_view in) {
    // Eight 16-bit pieces. piece is the next one to fill; compress is the piece where "::" stood,
    // or -1.
    std::array<uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };
    // Input may start with "::" but not with a single ':'.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits per piece; a fifth is not ':' or the end, so the check below
        // fails it.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        // A '.' after the hex run means an embedded IPv4 address: the pointer goes back over those
        // digits to read them again as decimal.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            // The IPv4 part needs two pieces, so it cannot start after piece 6.
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    // A decimal part may be "0" but may not start with 0 and go on, so "01" fails.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ':' at the end after a piece fails, as in "1::2:".
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress != -1) {
        // The pieces after the "::" move to the end. "1::2" fills [1,2,0,...], with piece 2 and
        // compress 1; one swap puts 2 at index 7, giving [1,0,0,0,0,0,0,2].
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // Serialize, compressing the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    // best_len starts at 1, so a single zero piece is never compressed, and the strict > keeps the
    // first of equal runs.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    char buf[8];
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // At index 0 both colons are written. Elsewhere the previous piece already wrote one,
            // so "1:0:...:0" becomes "[1::]" when the skip reaches the end.
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        // Lowercase hex without leading zeros.
        auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- Domain to ASCII ----

struct Idn2Free {
    // Lets unique_ptr release the libidn2 result through idn2_free on every return.
    void operator()(char* p) const { idn2_free(p); }
};

// Nontransitional processing, with input normalized to NFC first.
constexpr int kIdnaFlags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

std::optional<std::string> idn2_ascii(const std::string& domain, int* rc_out = nullptr) {
    char* raw = nullptr;
    // libidn2 reads a NUL-terminated string, which is why the domain arrives as std::string.
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()),
                            reinterpret_cast<uint8_t**>(&raw), kIdnaFlags);
    std::unique_ptr<char, Idn2Free> out(raw);
    // The return code goes back so domain_to_ascii can tell which rule failed.
    if (rc_out) *rc_out = rc;
    if (rc != IDN2_OK || !out) return std::nullopt;
    return std::string(out.get());
}

bool needs_idna(std::string_view label) {
    // ASCII labels starting "xn--" go through libidn2 too, so their Punycode is checked.
    if (starts_with_ci(label, "xn--")) return true;
    for (char c : label)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

void append_lower(std::string& out, std::string_view s) {
    for (char c : s) out += to_lower(c);
}

// The label separators UTS #46 maps to ".".
size_t find_separator(std::string_view s, size_t from, size_t& len) {
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '.') {
            len = 1;
            return i;
        }
        std::string_view rest = s.substr(i, 3);
        // Each of these three-byte sequences sets len to 3, so the caller skips the whole
        // separator.
        if (rest == "\xE3\x80\x82" || rest == "\xEF\xBC\x8E" || rest == "\xEF\xBD\xA1") {
            len = 3;
            return i;
        }
    }
    len = 0;
    return std::string_view::npos;
}

// libidn2 applies the hyphen and DNS length rules of IDNA2008, which the URL Standard turns off;
// they only concern the labels, so the labels that need no IDNA are taken out of its reach.
std::optional<std::string> idna_by_label(std::string_view domain) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t len = 0;
        size_t sep = find_separator(domain, start, len);
        std::string_view label =
            domain.substr(start, sep == std::string_view::npos ? sep : sep - start);
        // Only labels that need IDNA reach libidn2, one at a time; the others are just lowercased,
        // so the hyphen and length rules never see them.
        if (needs_idna(label)) {
            auto ascii = idn2_ascii(std::string(label));
            if (!ascii) return std::nullopt;
            out += *ascii;
        } else {
            append_lower(out, label);
        }
        if (sep == std::string_view::npos) break;
        // Whatever separator stood in the input, the output gets '.'.
        out += '.';
        start = sep + len;
    }
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    bool fast = true;
    // All-ASCII domains are only lowercased, with no libidn2 call.
    for (char c : domain) fast = fast && static_cast<unsigned char>(c) < 0x80;
    if (fast) {
        result.reserve(domain.size());
        append_lower(result, domain);
    } else {
        // An embedded NUL would end the string libidn2 reads early.
        if (domain.find('\0') != std::string::npos) return std::nullopt;  // forbidden anyway
        int rc = 0;
        auto ascii = idn2_ascii(std::string(domain), &rc);
        // Only the hyphen and length errors get a retry label by label; any other libidn2 error
        // fails the host.
        if (!ascii && (rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN ||
                       rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN))
            ascii = idna_by_label(domain);
        if (!ascii) return std::nullopt;
        result = std::move(*ascii);
    }
    // An empty result fails.
    if (result.empty()) return std::nullopt;
    // Forbidden code points are checked after mapping, on the final ASCII form.
    for (char c : result)
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

// ---- Host parser ----

std::optional<std::string> parse_opaque_host(std::string_view in) {
    for (char c : in)
        if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    out.reserve(in.size());
    // Opaque hosts encode only C0 controls and non-ASCII bytes; the loop above has already refused
    // the forbidden ones.
    append_encoded(out, in, kC0Control);
    return out;
}

std::optional<std::string> parse_host(std::string_view in, bool opaque) {
    if (!in.empty() && in.front() == '[') {
        // A '[' without a closing ']' fails. The brackets are stripped here and parse_ipv6 writes
        // them back.
        if (in.size() < 2 || in.back() != ']') return std::nullopt;
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (opaque) return parse_opaque_host(in);
    std::string decoded;
    std::string_view domain = in;
    // Percent-decoding happens only when there is a '%' or invalid UTF-8, and the decoded bytes
    // are sanitized: "ex%41mple" becomes "exAmple", then "example" after lowercasing.
    if (in.find('%') != std::string_view::npos || !is_valid_utf8(in)) {
        decoded = utf8_decode_lossy(percent_decode(in));
        domain = decoded;
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- Windows drive letters ----

bool is_drive_letter(std::string_view s) {
    // '|' counts as a drive letter separator here; the normalized form needs ':'.
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    // The letter must be followed by the end or by a path, query or fragment delimiter; "c:x" does
    // not count.
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
    // The case-insensitive compare also accepts "%2E".
    return s == "." || equals_ci(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

// First segment of a serialized (non-opaque) path.
std::string_view first_segment(std::string_view path) {
    // "/c:/x" gives "c:"; an empty path gives an empty view.
    if (path.empty()) return {};
    size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? end : end - 1);
}

}  // namespace

// The URL record while parsing; the path is kept serialized ("/a/b"), or the opaque path.
struct UrlBuilder {
    std::string scheme, username, password;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query, fragment;

    // Views into href_ between stored offsets; they are only valid while that Url lives.
    static std::string_view view(const Url& u, uint32_t from, uint32_t to) {
        return std::string_view(u.href_).substr(from, to - from);
    }
    static std::string_view scheme_of(const Url& u) { return view(u, 0, u.scheme_end_); }
    static std::string_view path_of(const Url& u) {
        // The path ends at the query if there is one, else at the fragment, else at the end of
        // href_.
        uint32_t end = u.query_start_ != Url::kNone      ? u.query_start_
                       : u.fragment_start_ != Url::kNone ? u.fragment_start_
                                                         : uint32_t(u.href_.size());
        return view(u, u.path_start_, end);
    }
    static std::optional<std::string_view> query_of(const Url& u) {
        if (u.query_start_ == Url::kNone) return std::nullopt;
        uint32_t end = u.fragment_start_ != Url::kNone ? u.fragment_start_ : u.href_.size();
        // The +1 skips the '?', which is kept in href_.
        return view(u, u.query_start_ + 1, end);
    }

    void copy_authority(const Url& b) {
        username = b.username();
        password = b.password();
        host = b.host();
        port = b.port_;
    }

    std::optional<Url> build() const {
        Url u;
        std::string& h = u.href_;
        // The 16 extra bytes cover the separators and a port of up to five digits.
        h.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) +
                  path.size() + (query ? query->size() : 0) + (fragment ? fragment->size() : 0) +
                  16);
        h = scheme;
        u.scheme_end_ = h.size();
        h += ':';
        if (host) {
            u.has_host_ = true;
            h += "//";
            h += username;
            // username_end_ is taken before any password, so password() finds its ':' right at
            // that offset.
            u.username_end_ = h.size();
            if (!password.empty()) {
                h += ':';
                h += password;
            }
            // '@' is written only when there is a username or password.
            if (!username.empty() || !password.empty()) h += '@';
            u.host_start_ = h.size();
            h += *host;
            u.host_end_ = h.size();
            if (port) {
                h += ':';
                h += std::to_string(*port);
            }
        } else {
            // With no host, every authority offset points to the same place, so the authority
            // ranges are empty and has_host_ stays false.
            u.username_end_ = u.host_start_ = u.host_end_ = h.size();
            // "/." keeps a path starting with "//" from reading back as an authority: path "//a"
            // with scheme "x" gives "x:/.//a". path_start_ is set after it, so path() still
            // returns "//a".
            if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') h += "/.";
        }
        u.port_ = port;
        u.opaque_path_ = opaque_path;
        u.path_start_ = h.size();
        h += path;
        if (query) {
            u.query_start_ = h.size();
            h += '?';
            h += *query;
        }
        if (fragment) {
            u.fragment_start_ = h.size();
            h += '#';
            h += *fragment;
        }
        // Offsets are kept as uint32_t with kNone as the marker for an absent part, so an href of
        // kNone bytes or more could not be indexed and fails.
        if (h.size() >= Url::kNone) return std::nullopt;
        return u;
    }
};

namespace {

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The code points that end a run of input a state takes as a whole; in special URLs a backslash
// acts as a slash.
struct Stops {
    // Two tables, picked by whether the scheme is special.
    std::array<bool, 256> special{}, other{};
};

constexpr Stops make_stops(std::string_view chars, bool backslash) {
    Stops s{};
    for (char c : chars) {
        s.special[static_cast<unsigned char>(c)] = true;
        s.other[static_cast<unsigned char>(c)] = true;
    }
    // Only the special table stops at a backslash.
    if (backslash) s.special['\\'] = true;
    return s;
}

// The opaque path stops at a space because that state decides per space whether to encode it.
constexpr Stops kAuthorityStops = make_stops("@/?#", true);
constexpr Stops kHostStops = make_stops(":/?#[]", true);
constexpr Stops kPathStops = make_stops("/?#", true);
constexpr Stops kOpaquePathStops = make_stops("?# ", false);
constexpr Stops kQueryStops = make_stops("#", false);

// The basic URL parser without state override (no setters here).
class Parser {
  public:
    Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

    // step runs once per position and once more at in_.size(), where at() gives kEof, so
    // end-of-input actions happen. A state that moves p_ back at the end makes the loop step at
    // the end again in its new state.
    std::optional<Url> run() {
        for (;; ++p_) {
            if (!step(at(p_))) return std::nullopt;
            // p_ may be -1 here after the Scheme state restarts, so it is checked before the
            // size_t cast.
            if (p_ >= 0 && size_t(p_) >= in_.size()) break;
        }
        return url_.build();
    }

  private:
    int at(ptrdiff_t i) const {
        return i >= 0 && size_t(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
    }
    std::string_view remaining() const {
        size_t from = size_t(p_ + 1);
        return from < in_.size() ? in_.substr(from) : std::string_view{};
    }
    std::string_view from_pointer() const {
        return size_t(p_) < in_.size() ? in_.substr(p_) : std::string_view{};
    }
    // The end of the run of input from the pointer that the current state treats alike; the
    // code point at the pointer belongs to the run.
    size_t run_end(const Stops& stops) const {
        const auto& set = special_ ? stops.special : stops.other;
        // The scan starts after the pointer, since the calling state has already decided the code
        // point there is not a stop.
        size_t i = size_t(p_) + 1;
        while (i < in_.size() && !set[static_cast<unsigned char>(in_[i])]) ++i;
        return i;
    }
    bool base_is_file() const { return base_ && UrlBuilder::scheme_of(*base_) == "file"; }
    void set_scheme(std::string s) {
        url_.scheme = std::move(s);
        // special_ is recomputed on every scheme change, and every later state reads it.
        special_ = is_special_scheme(url_.scheme);
    }

    void shorten_path() {
        std::string& path = url_.path;
        // A file path that is only a normalized drive letter, "/c:", is left alone, so ".." cannot
        // climb above the drive.
        if (url_.scheme == "file" && !path.empty() && path.find('/', 1) == std::string::npos &&
            is_normalized_drive_letter(std::string_view(path).substr(1)))
            return;
        size_t slash = path.rfind('/');
        // Everything from the last slash goes: "/a/b" becomes "/a", and "/a" becomes "".
        if (slash != std::string::npos) path.erase(slash);
    }
    void append_segment(std::string_view seg) {
        url_.path += '/';
        url_.path += seg;
    }
    void copy_base_path_and_query() {
        // The base query is copied too, or cleared when the base has none, so later states can
        // keep or drop it.
        url_.path = UrlBuilder::path_of(*base_);
        auto q = UrlBuilder::query_of(*base_);
        if (q)
            url_.query = std::string(*q);
        else
            url_.query.reset();
    }

    // One code point of the state machine; false on failure.
    bool step(int c) {
        switch (state_) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    // Schemes are stored lowercased.
                    buffer_ += to_lower(char(c));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    // Goes back one position so NoScheme sees this same code point.
                    --p_;
                }
                return true;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_ += to_lower(char(c));
                } else if (c == ':') {
                    set_scheme(std::move(buffer_));
                    buffer_.clear();
                    if (url_.scheme == "file") {
                        state_ = State::File;
                    } else if (special_ && base_ && UrlBuilder::scheme_of(*base_) == url_.scheme) {
                        state_ = State::SpecialRelativeOrAuthority;
                    } else if (special_) {
                        state_ = State::SpecialAuthoritySlashes;
                    } else if (!remaining().empty() && remaining()[0] == '/') {
                        state_ = State::PathOrAuthority;
                        ++p_;
                    } else {
                        // Anything else after the scheme, as in "mailto:a", is an opaque path.
                        url_.opaque_path = true;
                        state_ = State::OpaquePath;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::NoScheme;
                    // Not a scheme after all: the whole input is read again from the start in
                    // NoScheme. p_ is -1 because the loop adds one before the next step.
                    p_ = -1;
                }
                return true;

            case State::NoScheme: {
                bool base_opaque = base_ && base_->has_opaque_path();
                // With no base, or with an opaque-path base and input that is not only a fragment,
                // parsing fails; "#x" against "mailto:a" succeeds.
                if (!base_ || (base_opaque && c != '#')) return false;
                if (base_opaque) {
                    set_scheme(std::string(UrlBuilder::scheme_of(*base_)));
                    url_.opaque_path = true;
                    copy_base_path_and_query();
                    // The fragment starts empty; the pointer is not moved back, so the '#' is
                    // skipped.
                    url_.fragment.emplace();
                    state_ = State::Fragment;
                } else {
                    state_ = base_is_file() ? State::File : State::Relative;
                    --p_;
                }
                return true;
            }

            case State::SpecialRelativeOrAuthority:
                // "//" means a new authority; anything else is resolved against the base as a
                // relative reference.
                if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state_ = State::Relative;
                    --p_;
                }
                return true;

            case State::PathOrAuthority:
                if (c == '/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    --p_;
                }
                return true;

            case State::Relative:
                set_scheme(std::string(UrlBuilder::scheme_of(*base_)));
                if (c == '/' || (special_ && c == '\\')) {
                    state_ = State::RelativeSlash;
                } else {
                    url_.copy_authority(*base_);
                    copy_base_path_and_query();
                    if (c == '?') {
                        url_.query.emplace();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state_ = State::Fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        shorten_path();
                        state_ = State::Path;
                        --p_;
                    }
                }
                return true;

            case State::RelativeSlash:
                // "//" starts a new authority; a single "/x" keeps the base authority and replaces
                // its path.
                if (special_ && (c == '/' || c == '\\')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state_ = State::Authority;
                } else {
                    url_.copy_authority(*base_);
                    state_ = State::Path;
                    --p_;
                }
                return true;

            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && !remaining().empty() && remaining()[0] == '/')
                    ++p_;
                else
                    --p_;
                return true;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    --p_;
                }
                return true;

            case State::Authority:
                if (c == '@') {
                    // A second '@' means the earlier one belonged to the credentials: "a@b@h"
                    // gives username "a%40b".
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char b : buffer_) {
                        // Only the first ':' across all the buffered text divides username from
                        // password; later ones are encoded as %3A.
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        append_encoded(password_token_seen_ ? url_.password : url_.username,
                                       static_cast<unsigned char>(b), kUserinfo);
                    }
                    buffer_.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    // "user@" with nothing before the delimiter fails.
                    if (at_sign_seen_ && buffer_.empty()) return false;
                    // Moves the pointer back to the start of the text after the last '@'; the
                    // loop's ++ lands on its first code point, so Host reads it again.
                    p_ -= ptrdiff_t(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    // Takes the run up to the next stop in one step; p_ ends one before the stop
                    // so the loop's ++ lands on it.
                    size_t end = run_end(kAuthorityStops);
                    buffer_.append(in_.substr(p_, end - p_));
                    p_ = ptrdiff_t(end) - 1;
                }
                return true;

            case State::Host:
                // A ':' inside brackets belongs to an IPv6 address, not to a port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return false;
                    auto host = parse_host(buffer_, !special_);
                    if (!host) return false;
                    url_.host = std::move(host);
                    buffer_.clear();
                    state_ = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    --p_;
                    if (special_ && buffer_.empty()) return false;
                    auto host = parse_host(buffer_, !special_);
                    if (!host) return false;
                    url_.host = std::move(host);
                    buffer_.clear();
                    state_ = State::PathStart;
                } else if (c == '[' || c == ']') {
                    // Tracks whether the pointer is between '[' and ']', for the ':' test above.
                    inside_brackets_ = c == '[';
                    buffer_ += char(c);
                } else {
                    size_t end = run_end(kHostStops);
                    buffer_.append(in_.substr(p_, end - p_));
                    p_ = ptrdiff_t(end) - 1;
                }
                return true;

            case State::Port:
                if (is_digit(c)) {
                    buffer_ += char(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    if (!buffer_.empty()) {
                        uint32_t port = 0;
                        for (char d : buffer_) {
                            // Checked per digit, so a long run fails as soon as it passes 65535.
                            port = port * 10 + uint32_t(d - '0');
                            if (port > 65535) return false;
                        }
                        auto def = default_port(url_.scheme);
                        if (def && *def == port)
                            url_.port.reset();
                        else
                            url_.port = uint16_t(port);
                        buffer_.clear();
                    }
                    state_ = State::PathStart;
                    --p_;
                } else {
                    // Any other code point fails, as in "h:8a".
                    return false;
                }
                return true;

            case State::File:
                set_scheme("file");
                // File URLs always get a host, empty unless a later step sets one.
                url_.host.emplace();
                if (c == '/' || c == '\\') {
                    state_ = State::FileSlash;
                } else if (base_is_file()) {
                    url_.host = base_->host();
                    copy_base_path_and_query();
                    if (c == '?') {
                        url_.query.emplace();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state_ = State::Fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        // A relative file path that starts with a drive letter replaces the base
                        // path instead of shortening it.
                        if (!starts_with_drive_letter(from_pointer()))
                            shorten_path();
                        else
                            url_.path.clear();
                        state_ = State::Path;
                        --p_;
                    }
                } else {
                    state_ = State::Path;
                    --p_;
                }
                return true;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_is_file()) {
                        url_.host = base_->host();
                        std::string_view first = first_segment(UrlBuilder::path_of(*base_));
                        if (!starts_with_drive_letter(from_pointer()) &&
                            is_normalized_drive_letter(first))
                            append_segment(first);
                    }
                    state_ = State::Path;
                    --p_;
                }
                return true;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    if (is_drive_letter(buffer_)) {
                        state_ = State::Path;  // the buffer becomes the first path segment
                    } else if (buffer_.empty()) {
                        url_.host.emplace();
                        state_ = State::PathStart;
                    } else {
                        auto host = parse_host(buffer_, false);
                        if (!host) return false;
                        // "localhost" becomes the empty host.
                        if (*host == "localhost") host->clear();
                        url_.host = std::move(host);
                        buffer_.clear();
                        state_ = State::PathStart;
                    }
                } else {
                    buffer_ += char(c);
                }
                return true;

            case State::PathStart:
                if (special_) {
                    state_ = State::Path;
                    // In special URLs the leading slash is consumed, and otherwise the code point
                    // is read again; append_segment supplies the '/' either way.
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query.emplace();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    state_ = State::Path;
                    if (c != '/') --p_;
                }
                return true;

            case State::Path:
                if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
                    bool slash = c == '/' || (special_ && c == '\\');
                    // ".." removes the last segment. At the end, '?' or '#' an empty segment
                    // follows, so "/a/b/.." becomes "/a/", while "/a/b/../c" becomes "/a/c".
                    if (is_double_dot(buffer_)) {
                        shorten_path();
                        if (!slash) append_segment("");
                    } else if (is_single_dot(buffer_)) {
                        // "." drops out, with a trailing slash at the end: "/a/." becomes "/a/".
                        if (!slash) append_segment("");
                    } else {
                        // A drive letter as the first file segment is normalized: "c|" becomes
                        // "c:".
                        if (url_.scheme == "file" && url_.path.empty() && is_drive_letter(buffer_))
                            buffer_[1] = ':';
                        append_segment(buffer_);
                    }
                    buffer_.clear();
                    if (c == '?') {
                        url_.query.emplace();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state_ = State::Fragment;
                    }
                } else {
                    size_t end = run_end(kPathStops);
                    // Segments are encoded into the buffer, so the dot tests above see encoded
                    // text, which is why they also match "%2e".
                    append_encoded(buffer_, in_.substr(p_, end - p_), kPath);
                    p_ = ptrdiff_t(end) - 1;
                }
                return true;

            case State::OpaquePath:
                if (c == '?') {
                    url_.query.emplace();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::Fragment;
                } else if (c == ' ') {
                    // A space right before '?' or '#' is encoded as %20; other spaces stay as they
                    // are.
                    int next = at(p_ + 1);
                    if (next == '?' || next == '#')
                        url_.path += "%20";
                    else
                        url_.path += ' ';
                } else if (c != kEof) {
                    size_t end = run_end(kOpaquePathStops);
                    // Opaque paths encode only C0 controls and non-ASCII bytes.
                    append_encoded(url_.path, in_.substr(p_, end - p_), kC0Control);
                    p_ = ptrdiff_t(end) - 1;
                }
                return true;

            case State::Query:
                if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    size_t end = run_end(kQueryStops);
                    // Special schemes also encode the apostrophe.
                    append_encoded(*url_.query, in_.substr(p_, end - p_),
                                   special_ ? kSpecialQuery : kQuery);
                    p_ = ptrdiff_t(end) - 1;
                }
                return true;

            case State::Fragment:
                if (c != kEof) {
                    // The fragment takes the rest of the input in one step; no later code point
                    // ends it.
                    append_encoded(*url_.fragment, in_.substr(p_), kFragment);
                    p_ = ptrdiff_t(in_.size()) - 1;
                }
                return true;
        }
        return false;
    }

    // A view only: Url::parse keeps the cleaned copy alive for the whole run.
    std::string_view in_;
    const Url* base_;
    UrlBuilder url_;
    State state_ = State::SchemeStart;
    std::string buffer_;
    // Signed because states move the pointer back, down to -1.
    ptrdiff_t p_ = 0;
    bool special_ = false;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

bool is_c0_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Leading and trailing bytes at or below 0x20, the C0 controls and space, are trimmed.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);

    bool has_tab = false;
    for (char c : input) has_tab = has_tab || is_tab_or_newline(c);
    std::string cleaned;
    // A copy is made only when there is a tab or newline to remove or invalid UTF-8 to replace;
    // otherwise the trimmed view is parsed as it is.
    if (has_tab || !is_valid_utf8(input)) {
        std::string stripped;
        stripped.reserve(input.size());
        for (char c : input)
            if (!is_tab_or_newline(c)) stripped += c;
        cleaned.reserve(stripped.size() + 8);
        append_utf8_sanitized(cleaned, stripped);
        input = cleaned;
    }
    return Parser(input, base).run();
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
    // The base is parsed with no base of its own; if it fails, the whole parse fails.
    auto b = parse(base);
    if (!b) return std::nullopt;
    return parse(input, &*b);
}

std::string Url::scheme() const {
    return href_.substr(0, scheme_end_);
}

std::string Url::username() const {
    if (!has_host_) return {};
    // The username starts after the scheme's "://", hence the +3.
    return href_.substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string Url::password() const {
    // A password exists only when a ':' follows the username; its range stops before the '@' at
    // host_start_ - 1.
    if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
    return href_.substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string> Url::host() const {
    if (!has_host_) return std::nullopt;
    return href_.substr(host_start_, host_end_ - host_start_);
}

std::optional<uint16_t> Url::port() const {
    return port_;
}

uint16_t Url::port_or_default() const {
    if (port_) return *port_;
    // Schemes with no default port give 0.
    return default_port(UrlBuilder::scheme_of(*this)).value_or(0);
}

std::string Url::path() const {
    return std::string(UrlBuilder::path_of(*this));
}

std::optional<std::string> Url::query() const {
    auto q = UrlBuilder::query_of(*this);
    if (!q) return std::nullopt;
    return std::string(*q);
}

std::optional<std::string> Url::fragment() const {
    if (fragment_start_ == kNone) return std::nullopt;
    return href_.substr(fragment_start_ + 1);
}

bool Url::has_opaque_path() const {
    return opaque_path_;
}

bool Url::is_special() const {
    return is_special_scheme(UrlBuilder::scheme_of(*this));
}

std::string Url::href_without_fragment() const {
    // With no fragment, fragment_start_ is kNone, which build() keeps above every href length, so
    // the whole href is returned.
    return href_.substr(0, fragment_start_);
}

Origin Url::origin() const {
    std::string_view s = UrlBuilder::scheme_of(*this);
    if (s == "blob") {
        // A blob URL takes the origin of the URL in its path when that is http or https, and is
        // opaque otherwise.
        auto inner = parse(UrlBuilder::path_of(*this));
        if (inner) {
            std::string_view is = UrlBuilder::scheme_of(*inner);
            if (is == "http" || is == "https") return inner->origin();
        }
        return Origin{};
    }
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp")
        return Origin{std::string(s), host().value_or(""), port_, false};
    return Origin{};
}

std::string Origin::serialize() const {
    // Opaque origins serialize as "null".
    if (opaque) return "null";
    std::string out = scheme;
    out += "://";
    out += host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

bool Origin::same_origin(const Origin& other) const {
    // Opaque origins are never same-origin, not even with an equal opaque value.
    return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
           port == other.port;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    // '+' becomes a space before percent-decoding, so "%2B" still decodes to '+'.
    auto decode = [](std::string_view s) {
        std::string plus(s);
        for (char& c : plus)
            if (c == '+') c = ' ';
        return utf8_decode_lossy(percent_decode(plus));
    };
    size_t start = 0;
    // Empty sequences, as in "a&&b", are skipped, and a name with no '=' gets an empty value.
    while (start <= input.size()) {
        size_t amp = input.find('&', start);
        std::string_view seq =
            input.substr(start, amp == std::string_view::npos ? amp : amp - start);
        if (!seq.empty()) {
            size_t eq = seq.find('=');
            std::string_view name = seq.substr(0, eq);
            std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : seq.substr(eq + 1);
            out.emplace_back(decode(name), decode(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

}  // namespace shell
