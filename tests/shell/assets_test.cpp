/*
 * Checks the embedded asset table and its Brotli decoding. A table maps exact keys to compressed
 * streams with the size each must decode to, and every lookup decodes its stream again, giving
 * nothing when the stream is damaged or decodes to any other size. mime_type is checked on its
 * own, by key extension.
 */
#include "shell/core/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// "Zandrel " 1,500 times (12,000 bytes, three output windows) as one Brotli stream.
constexpr uint8_t kRepeated[] = {0x1b, 0xdf, 0x2e, 0xf8, 0x8d, 0x54, 0xb5, 0xbf, 0xd6,
                                 0x0a, 0x63, 0x73, 0xd3, 0x20, 0x64, 0x65, 0x72, 0xe2,
                                 0xb7, 0x70, 0x80, 0xa4, 0x09, 0x00, 0xee, 0x05};

// 1,500 repeats of an 8-byte word: 1,500 × 8 = 12,000.
constexpr size_t kRepeatedSize = 12000;

// 16 MiB of zero bytes in 14 bytes of Brotli.
constexpr uint8_t kZeros[] = {0xcf, 0xff, 0xff, 0x7f, 0xf8, 0x27, 0x00,
                              0xe2, 0xb1, 0x40, 0x20, 0xf7, 0xfe, 0x7f};
// 16 << 20 = 16,777,216 bytes.
constexpr size_t kZerosSize = 16 << 20;

// The expected decoded bytes, built independently of the stream.
std::vector<uint8_t> repeated_text() {
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "Zandrel ";
    return {text.begin(), text.end()};
}

TEST(AssetTable, FindsOnlyExactKeys) {
    // Each entry gives a key, the compressed bytes and the decoded size.
    const shell::AssetTable table({{"/bar.html", kRepeated, kRepeatedSize}});
    ASSERT_TRUE(table.get("/bar.html"));
    EXPECT_EQ(*table.get("/bar.html"), repeated_text());
    // Keys match byte for byte: case, a missing or doubled slash, a trailing slash, a shorter
    // extension and a query string all miss.
    for (const char* key : {"/index.html", "/", "", "bar.html", "/BAR.HTML", "/bar.html/",
                            "//bar.html", "/bar.htm", "/bar.html?x=1"}) {
        EXPECT_FALSE(table.get(key)) << key;
    }
}

TEST(AssetTable, DamagedStreamsAreNotFound) {
    // The last four bytes are dropped, so the stream ends early.
    std::vector<uint8_t> truncated(std::begin(kRepeated), std::end(kRepeated) - 4);
    std::vector<uint8_t> trailing(std::begin(kRepeated), std::end(kRepeated));
    trailing.push_back(0);
    std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
    std::vector<uint8_t> flipped(std::begin(kRepeated), std::end(kRepeated));
    flipped[0] ^= 0xff;
    // "/grown" decodes to one byte more than its recorded size, and "/bomb" holds a 16 MiB stream
    // under a 4,096-byte limit; both are expected to give nothing, as are the damaged and empty
    // streams.
    const shell::AssetTable table({{"/truncated", truncated, kRepeatedSize},
                                   {"/trailing", trailing, kRepeatedSize},
                                   {"/garbage", garbage, kRepeatedSize},
                                   {"/flipped", flipped, kRepeatedSize},
                                   {"/empty", {}, kRepeatedSize},
                                   {"/grown", kRepeated, kRepeatedSize - 1},
                                   {"/bomb", kZeros, 4096}});
    // list() still returns the damaged entries, so every key is looked up.
    for (const auto& entry : table.list()) {
        EXPECT_FALSE(table.get(entry.key)) << entry.key;
    }
}

TEST(AssetTable, EmptyTableFindsNothing) {
    const shell::AssetTable table;
    EXPECT_TRUE(table.list().empty());
    EXPECT_FALSE(table.get("/bar.html"));
    EXPECT_FALSE(table.get("/"));
}

TEST(BrotliDecode, EveryLookupDecodesAfresh) {
    const shell::AssetTable table({{"/a", kRepeated, kRepeatedSize}});
    auto first = table.get("/a");
    auto second = table.get("/a");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Different data pointers show each lookup returns its own buffer rather than a shared decoded
    // copy.
    EXPECT_NE(first->data(), second->data());
}

TEST(BrotliDecode, StopsAtTheRecordedSize) {
    // 0, 4,096 and one byte short of the full size all fail; only the exact size decodes.
    EXPECT_FALSE(shell::brotli_decode(kZeros, 0));
    EXPECT_FALSE(shell::brotli_decode(kZeros, 4096));
    EXPECT_FALSE(shell::brotli_decode(kZeros, kZerosSize - 1));
    auto zeros = shell::brotli_decode(kZeros, kZerosSize);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->size(), kZerosSize);
    // std::count returns a signed difference type, hence the cast of the size before comparing.
    EXPECT_EQ(std::count(zeros->begin(), zeros->end(), 0), static_cast<long>(kZerosSize));
}

// The type follows the last extension of the last path segment, regardless of case: ".gz" is
// unknown, a dot in a folder name is ignored, and an empty extension after a trailing dot falls
// back to octet-stream.
TEST(MimeType, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/bar.html", "text/html"},
        {"/login.html", "text/html"},
        {"/logo.png", "image/png"},
        {"/Geologica.ttf", "font/ttf"},
        {"/app.js", "text/javascript"},
        {"/style.css", "text/css"},
        {"/mark.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/icon.ico", "image/x-icon"},
        {"/LOGO.PNG", "image/png"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(shell::mime_type(key), type) << key;
}

}  // namespace
