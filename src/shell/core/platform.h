#pragma once
// Small platform odds and ends.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A Windows-style LANGID from a POSIX locale name ("ru_RU.UTF-8" gives 0x0419).
uint16_t langid_from_locale(std::string_view locale);
// LC_ALL, then LC_MESSAGES, then LANG.
uint16_t langid_from_environment();
// The language tag a web engine is given for a LANGID of langid_from_locale ("ru", "ru-MD").
std::string language_tag(uint16_t langid);
inline bool is_russian(uint16_t langid) {
    return (langid & 0x3ff) == 0x19;
}

std::vector<uint8_t> random_bytes(size_t count);
std::vector<uint8_t> sha256(std::span<const uint8_t> data);
std::string base64(std::span<const uint8_t> data);     // standard, padded
std::string base64url(std::span<const uint8_t> data);  // URL-safe, unpadded
// Standard and padded, nothing else around it; none for any other text.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace shell
