/*
 * Checks load_ico, which takes a PNG entry from an .ico and scales it to a requested size, against
 * the program's own icon and against small .ico files built here. Those are made from solid-colour
 * PNGs written with libpng's simplified API and laid out by ico_of: a 6-byte header, one 16-byte
 * directory entry per image, then the image bytes in order. Tests cover entry choice, skipped BMP
 * entries, scaling that keeps colour under transparency, and damaged or empty inputs.
 */
#include "shell/core/icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty vector, which the callers
    // assert against.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> real_ico() {
    return read_file(std::filesystem::path(ZANDREL_SOURCE_DIR) / "icons" / "icon.ico");
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
    std::vector<uint8_t> out;
    // w × h copies of the same four RGBA bytes, row after row.
    for (uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), px.begin(), px.end());
    return out;
}

std::vector<uint8_t> png_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A stride of 0 means tightly packed rows; the first call computes an upper bound and the
    // second writes and stores the real length, to which the buffer is then trimmed.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// Little-endian, low byte first, as the .ico format stores numbers.
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(x & 0xff);
    v.push_back(x >> 8);
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xff);
}

// An .ico of the given images, each entry listed with its edge (256 written as 0).
std::vector<uint8_t> ico_of(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& images) {
    std::vector<uint8_t> out;
    // Reserved 0, type 1 for an icon, then the image count.
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<uint16_t>(images.size()));
    // Data starts after the 6-byte header and a 16-byte entry per image: with three images the
    // first begins at 6 + 48 = 54.
    uint32_t offset = 6 + 16 * images.size();
    for (const auto& [edge, data] : images) {
        // Width and height bytes, then colour count and reserved, planes 1, 32 bits per pixel,
        // byte size and offset.
        out.push_back(edge >= 256 ? 0 : edge);
        out.push_back(edge >= 256 ? 0 : edge);
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, data.size());
        put32(out, offset);
        offset += data.size();
    }
    for (const auto& image : images)
        out.insert(out.end(), image.second.begin(), image.second.end());
    return out;
}

std::array<uint8_t, 4> pixel(const shell::Image& image, uint32_t x, uint32_t y) {
    // Row-major with 4 bytes per pixel; the size_t cast keeps y × width from overflowing 32 bits.
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(LoadIco, TheWindowIconLoadsAtAnySize) {
    const auto ico = real_ico();
    ASSERT_FALSE(ico.empty());
    // Includes sizes that are not in the file and a non-square 40 × 24.
    const std::pair<uint32_t, uint32_t> sizes[] = {{32, 32}, {48, 48},   {20, 20}, {300, 300},
                                                   {16, 16}, {256, 256}, {40, 24}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        auto image = shell::load_ico(ico, w, h);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, w);
        EXPECT_EQ(image->height, h);
        ASSERT_EQ(image->rgba.size(), size_t{w} * h * 4);
        // The middle shows the tile and the Z cut out of it; the tile's rounded corners leave
        // the image's corners clear.
        size_t tile = 0, cut = 0, area = size_t{w / 2} * (h / 2);
        // Scans the middle half on each axis: for 32 × 32, x and y run from 8 to 23, which is 256
        // pixels, the area.
        for (uint32_t y = h / 4; y < 3 * h / 4; ++y) {
            for (uint32_t x = w / 4; x < 3 * w / 4; ++x) {
                uint8_t alpha = pixel(*image, x, y)[3];
                tile += alpha >= 200;
                cut += alpha < 56;
            }
        }
        // At least a fifth of the middle must be nearly opaque and a tenth nearly clear, so both
        // the tile and the cut-out are present at every size.
        EXPECT_GT(tile, area / 5);
        EXPECT_GT(cut, area / 10);
        EXPECT_LT(pixel(*image, 0, 0)[3], 16);
        EXPECT_LT(pixel(*image, w - 1, h - 1)[3], 16);
    }
}

TEST(LoadIco, TakesTheSmallestEntryAtLeastAsLargeElseTheLargest) {
    // One solid colour per entry tells which one was scaled.
    const auto ico = ico_of({{64, png_of(64, 64, solid(64, 64, {0, 0, 255, 255}))},
                             {16, png_of(16, 16, solid(16, 16, {255, 0, 0, 255}))},
                             {32, png_of(32, 32, solid(32, 32, {0, 255, 0, 255}))}});
    // The smallest entry whose edge reaches the request wins: 8 and 16 give red, 17 and 32 give
    // green, 33 and 64 give blue, and 100, larger than every entry, falls back to the largest,
    // blue.
    const std::pair<uint32_t, std::array<uint8_t, 4>> cases[] = {
        {8, {255, 0, 0, 255}},   {16, {255, 0, 0, 255}}, {17, {0, 255, 0, 255}},
        {32, {0, 255, 0, 255}},  {33, {0, 0, 255, 255}}, {64, {0, 0, 255, 255}},
        {100, {0, 0, 255, 255}},
    };
    for (const auto& [size, colour] : cases) {
        auto image = shell::load_ico(ico, size, size);
        ASSERT_TRUE(image) << size;
        EXPECT_EQ(pixel(*image, size / 2, size / 2), colour) << size;
        // The top-right corner is sampled as well, so the colour fills the image rather than only
        // its centre.
        EXPECT_EQ(pixel(*image, size - 1, 0), colour) << size;
    }
    // A wide request picks by its larger edge.
    auto wide = shell::load_ico(ico, 40, 10);
    ASSERT_TRUE(wide);
    EXPECT_EQ(pixel(*wide, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST(LoadIco, BmpEntriesAreSkipped) {
    // A 40-byte header and 32 × 32 × 4 zero bytes; although its edge is an exact match, the 16 PNG
    // is used.
    std::vector<uint8_t> bmp(40 + 32 * 32 * 4, 0);
    bmp[0] = 40;  // BITMAPINFOHEADER size: the start of a BMP entry
    const auto png = png_of(16, 16, solid(16, 16, {9, 8, 7, 255}));
    auto image = shell::load_ico(ico_of({{32, bmp}, {16, png}}), 32, 32);
    ASSERT_TRUE(image);
    EXPECT_EQ(pixel(*image, 5, 5), (std::array<uint8_t, 4>{9, 8, 7, 255}));
    // With only a BMP entry, nothing loads.
    EXPECT_FALSE(shell::load_ico(ico_of({{32, bmp}}), 32, 32));
}

TEST(LoadIco, ScalesWithoutDarkFringes) {
    // Transparent black beside opaque white: straight averaging would give grey.
    std::vector<uint8_t> rgba = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    const auto ico = ico_of({{2, png_of(2, 2, rgba)}});
    auto down = shell::load_ico(ico, 1, 1);
    ASSERT_TRUE(down);
    // Averaging weighted by alpha keeps the colour white; alpha is (0 + 255 + 0 + 255) / 4 =
    // 127.5, rounded to 128, where plain averaging would give grey.
    EXPECT_EQ(pixel(*down, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 128}));
    auto up = shell::load_ico(ico, 8, 8);
    ASSERT_TRUE(up);
    // Scaled up, the left edge stays clear and the right edge stays opaque white, and any visible
    // pixel on row 4 keeps full red, so no dark fringe appears between them.
    EXPECT_EQ(pixel(*up, 0, 3)[3], 0);
    EXPECT_EQ(pixel(*up, 7, 3), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    for (uint32_t x = 0; x < 8; ++x) {
        auto p = pixel(*up, x, 4);
        if (p[3] > 0) {
            EXPECT_EQ(p[0], 255) << x;
        }
    }
}

TEST(LoadIco, BrokenFilesGiveNone) {
    const auto ico = real_ico();
    ASSERT_GT(ico.size(), 200u);
    // The first n bytes of the real icon.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(ico.begin(), ico.begin() + n); };
    auto cursor = ico;
    // Byte 2 is the low byte of the type field, which 2 turns into a cursor.
    cursor[2] = 2;  // a .cur file
    auto no_entries = ico_of({});
    auto bad_png = ico_of({{16, png_of(16, 16, solid(16, 16, {1, 2, 3, 255}))}});
    bad_png[bad_png.size() - 20] ^= 0xff;  // damages the image data or its checksum
    auto offset_past_end = ico_of({{16, png_of(16, 16, solid(16, 16, {1, 2, 3, 255}))}});
    // Byte 6 + 12 is the low byte of the first entry's offset, which becomes 0xff instead of 22.
    offset_past_end[6 + 12] = 0xff;

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"empty", {}},
        {"header only", cut(6)},
        {"directory cut", cut(6 + 16 * 3)},
        {"images cut", cut(ico.size() - 100)},
        {"cursor", cursor},
        {"no entries", no_entries},
        {"damaged png", bad_png},
        {"offset past end", offset_past_end},
    };
    for (const auto& [name, data] : cases) {
        EXPECT_FALSE(shell::load_ico(data, 32, 32)) << name;
    }
    // A zero width or height gives nothing, even for a valid file.
    EXPECT_FALSE(shell::load_ico(ico, 0, 32));
    EXPECT_FALSE(shell::load_ico(ico, 32, 0));
}

}  // namespace
