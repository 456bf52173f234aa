/*
 * Packs a working directory and arguments into one length-prefixed message and unpacks it again,
 * all numbers being 32-bit big-endian. The reader first gets the outer length with
 * handover_length, then passes exactly that many following bytes to decode_handover. For example,
 * cwd "/x" with args {"a"} gives a payload of 4 + (4+2) + (4+1) = 15 bytes, sent as 19 bytes with
 * its length.
 */
#include "shell/core/handover.h"

namespace shell {

namespace {

void put_u32(std::string& out, uint32_t value) {
    // Most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Reads four bytes with no size check; every caller checks the length first.
uint32_t get_u32(std::string_view in) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(in[i]);
    return value;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
    std::vector<std::string_view> strings{handover.cwd};
    strings.insert(strings.end(), handover.args.begin(), handover.args.end());
    std::string payload;
    put_u32(payload, static_cast<uint32_t>(strings.size()));
    for (auto s : strings) {
        put_u32(payload, static_cast<uint32_t>(s.size()));
        payload += s;
    }
    std::string message;
    put_u32(message, static_cast<uint32_t>(payload.size()));
    return message + payload;
}

uint32_t handover_length(std::string_view message) {
    return get_u32(message);
}

std::optional<Handover> decode_handover(std::string_view payload) {
    if (payload.size() < 4) return std::nullopt;
    uint32_t count = get_u32(payload);
    payload.remove_prefix(4);
    // A count of zero leaves no working directory. A count larger than the bytes could hold even
    // with empty strings is refused before reserve: with 8 bytes left, at most 2 strings fit.
    if (count == 0 || count > payload.size() / 4) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (payload.size() < 4) return std::nullopt;
        uint32_t length = get_u32(payload);
        payload.remove_prefix(4);
        // A length that runs past the end is refused, so the substring never reads outside the
        // payload.
        if (length > payload.size()) return std::nullopt;
        strings.emplace_back(payload.substr(0, length));
        payload.remove_prefix(length);
    }
    // Extra bytes after the announced strings make the whole message invalid.
    if (!payload.empty()) return std::nullopt;
    Handover handover;
    // The first string is the working directory; the count check above guarantees it exists.
    handover.cwd = std::move(strings.front());
    handover.args.assign(std::make_move_iterator(strings.begin() + 1),
                         std::make_move_iterator(strings.end()));
    return handover;
}

}  // namespace shell
