// The program's embedded table: the bytes of ui/ and icons/ as the build compressed them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/core/assets.h"
#include "zandrel_assets.h"

namespace {

// Reads a whole file as raw bytes with no newline translation, so it can be compared with the
// decompressed table entries.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, ServeTheBytesOfTheUiFiles) {
    const shell::AssetTable table = zandrel_assets();
    const std::filesystem::path ui = std::filesystem::path(ZANDREL_SOURCE_DIR) / "ui";
    // Pages that are not written yet are left out of the table.
    for (const char* name : {"bar.html", "login.html", "logo.png", "Geologica.ttf"}) {
        SCOPED_TRACE(name);
        // Table keys are the ui/ file names with a leading slash. get returns the decompressed
        // bytes, or nothing for an absent key.
        auto served = table.get(std::string("/") + name);
        if (!std::filesystem::exists(ui / name)) {
            EXPECT_FALSE(served);
            continue;
        }
        ASSERT_TRUE(served);
        EXPECT_EQ(*served, read_file(ui / name));
    }
    // Unlike the pages, the logo and the font must always be in the table.
    EXPECT_TRUE(table.get("/logo.png"));
    EXPECT_TRUE(table.get("/Geologica.ttf"));
}

TEST(EmbeddedAssets, ListsCompressedStreamsUnderSlashKeys) {
    const shell::AssetTable table = zandrel_assets();
    ASSERT_FALSE(table.list().empty());
    for (const auto& entry : table.list()) {
        SCOPED_TRACE(std::string(entry.key));
        // Each key is a single path segment: one leading slash and no other.
        EXPECT_EQ(entry.key.substr(0, 1), "/");
        EXPECT_EQ(entry.key.find('/', 1), std::string_view::npos);
        // Every stream must decode to exactly its recorded uncompressed size, and no entry carries
        // CSP hashes.
        EXPECT_TRUE(shell::brotli_decode(entry.compressed, entry.size));
        EXPECT_TRUE(table.csp_hashes(entry.key).empty());
    }
}

TEST(EmbeddedAssets, TheFontStreamSpansManyInputWindows) {
    const shell::AssetTable table = zandrel_assets();
    auto it = std::find_if(table.list().begin(), table.list().end(),
                           [](const auto& e) { return e.key == "/Geologica.ttf"; });
    ASSERT_NE(it, table.list().end());
    // More than 40,960 compressed bytes, over ten 4096-byte windows, so decoding has to carry on
    // across many input chunks.
    EXPECT_GT(it->compressed.size(), 10u * 4096);
    auto font = shell::brotli_decode(it->compressed, it->size);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->size(), it->size);
    EXPECT_GT(font->size(), it->compressed.size());
}

TEST(EmbeddedAssets, EmbedsTheIconAndTheSplashLogo) {
    const std::filesystem::path icons = std::filesystem::path(ZANDREL_SOURCE_DIR) / "icons";
    // The icon and splash logo come from their own accessors rather than the asset table, and must
    // match the source files byte for byte.
    auto ico = zandrel_icon_ico();
    auto splash = zandrel_splash_logo();
    EXPECT_EQ(std::vector<uint8_t>(ico.begin(), ico.end()), read_file(icons / "icon.ico"));
    EXPECT_EQ(std::vector<uint8_t>(splash.begin(), splash.end()),
              read_file(icons / "splash-logo.png"));
}

}  // namespace
