#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct EmbeddedAsset {
    std::string_view key;                 // "/bar.html"
    std::span<const uint8_t> compressed;  // one Brotli stream
    size_t size = 0;                      // the served bytes, as the build recorded them
};

// The embedded asset table: exact-match lookup, decompressed afresh on every request.
class AssetTable {
  public:
    AssetTable() = default;
    explicit AssetTable(std::vector<EmbeddedAsset> entries) : entries_(std::move(entries)) {}

    std::optional<std::vector<uint8_t>> get(std::string_view key) const;
    const std::vector<EmbeddedAsset>& list() const { return entries_; }
    std::vector<std::string> csp_hashes(std::string_view) const { return {}; }

  private:
    std::vector<EmbeddedAsset> entries_;
};

// RFC 7932 through 4,096-byte windows; none for a damaged stream or one that would give more
// than `limit` bytes (a few hundred bytes of Brotli can stand for a gigabyte).
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> compressed,
                                                  size_t limit);

// The MIME type served for an asset key, from its extension.
std::string_view mime_type(std::string_view key);

}  // namespace shell
