/*
 * Maps POSIX locale names to Windows-style LANGIDs and back to language tags through one table of
 * two-letter codes and primary numbers. It also wraps the OS random source and libsodium's SHA-256
 * and Base64. A LANGID is the sublanguage shifted left ten bits over the primary number in the low
 * ten bits. The decoder checks the alphabet and padding itself before libsodium reads the text.
 */
#include "shell/core/platform.h"

#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace shell {

namespace {

// Primary language identifiers of the languages a user is likely to run us in.
struct Language {
    std::string_view code;
    uint16_t primary;
};
constexpr Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c},
    {"he", 0x0d}, {"hu", 0x0e}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13},
    {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19},
    {"hr", 0x1a}, {"sk", 0x1b}, {"sv", 0x1d}, {"tr", 0x1f}, {"uk", 0x22}, {"be", 0x23},
    {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"kk", 0x3f},
};
// This is 2 << 10 | 0x19, the value langid_from_locale gives for a locale starting "ru_MD".
constexpr uint16_t kRussianMoldova = 0x0819;

}  // namespace

uint16_t langid_from_locale(std::string_view locale) {
    auto end = locale.find_first_of("_.@");
    std::string_view language = locale.substr(0, end);
    // 0x0409 is 1 << 10 | 0x09, the value the table gives "en"; languages not in the table fall
    // back to it too, and matching is case-sensitive.
    if (language == "C" || language == "POSIX" || language.empty()) return 0x0409;
    const auto* found = std::find_if(std::begin(kLanguages), std::end(kLanguages),
                                     [&](const Language& l) { return l.code == language; });
    if (found == std::end(kLanguages)) return 0x0409;
    uint16_t sublanguage = 1;
    // With no separator the rest is empty, so plain "ru" keeps sublanguage 1, while "ru_MD.UTF-8"
    // takes 2 and gives 0x0819.
    if (language == "ru" &&
        locale.substr(end == std::string_view::npos ? locale.size() : end).starts_with("_MD")) {
        sublanguage = 2;
    }
    return static_cast<uint16_t>(sublanguage << 10 | found->primary);
}

std::string language_tag(uint16_t langid) {
    if (langid == kRussianMoldova) return "ru-MD";
    const uint16_t primary = langid & 0x3ff;
    // "nb" and "no" share 0x14 and the first in the table wins, so 0x14 gives "nb"; other
    // sublanguages are dropped.
    for (const auto& language : kLanguages) {
        if (language.primary == primary) return std::string(language.code);
    }
    return "en";
}

uint16_t langid_from_environment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty is skipped; the first non-empty one decides, even when
        // its language is unknown.
        if (value && *value) return langid_from_locale(value);
    }
    return 0x0409;
}

std::vector<uint8_t> random_bytes(size_t count) {
    std::vector<uint8_t> out(count);
    size_t filled = 0;
    // getrandom may fill less than asked; the loop resumes where it stopped until every byte is
    // set.
    while (filled < count) {
        ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n > 0) filled += static_cast<size_t>(n);
    }
    return out;
}

std::vector<uint8_t> sha256(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

namespace {
std::string encode(std::span<const uint8_t> data, int variant) {
    std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
    // The encoded length counts a terminating NUL, which Base64 text never contains, so the cut
    // lands exactly at the text's end.
    out.resize(out.find('\0'));
    return out;
}
}  // namespace

std::string base64(std::span<const uint8_t> data) {
    return encode(data, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url(std::span<const uint8_t> data) {
    return encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

namespace {
bool in_standard_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}
}  // namespace

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
    // libsodium 1.0.18 reads every byte from 0x80 up as "/": the alphabet is checked here, with
    // "=" only as the one or two last characters of a text of whole quads.
    std::string_view body = text;
    // Only up to two trailing "=" are set aside; an "=" anywhere else stays in the body and fails
    // the alphabet check.
    for (int pad = 0; pad < 2 && body.ends_with('='); ++pad) body.remove_suffix(1);
    if (text.size() % 4 != 0 || !std::all_of(body.begin(), body.end(), in_standard_alphabet)) {
        return std::nullopt;
    }
    // Three bytes per quad plus slack: "QQ==" gets 6 bytes and decodes to length 1.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace shell
