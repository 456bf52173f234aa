#include "shell/core/icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace shell {

namespace {

// Larger entries than this are refused rather than decoded (an .ico image is at most 256 square).
constexpr uint32_t kMaxEdge = 1024;

struct Entry {
    uint32_t size;  // the larger of the directory's width and height
    std::span<const uint8_t> png;
};

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The directory's PNG entries; BMP entries are skipped. None when the directory is broken.
std::optional<std::vector<Entry>> png_entries(std::span<const uint8_t> ico) {
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (ico.size() < 6 || le16(&ico[0]) != 0 || le16(&ico[2]) != 1) return std::nullopt;
    size_t count = le16(&ico[4]);
    if (count == 0 || ico.size() < 6 + 16 * count) return std::nullopt;

    std::vector<Entry> entries;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &ico[6 + 16 * i];
        uint32_t width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
        size_t length = le32(e + 8), offset = le32(e + 12);
        if (offset > ico.size() || length > ico.size() - offset) return std::nullopt;
        auto data = ico.subspan(offset, length);
        if (data.size() < sizeof kPngSignature ||
            std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) != 0) {
            continue;
        }
        entries.push_back({std::max(width, height), data});
    }
    return entries;
}

std::optional<Image> decode_png(std::span<const uint8_t> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    if (image.width == 0 || image.height == 0 || image.width > kMaxEdge ||
        image.height > kMaxEdge) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // finish_read frees the image's resources on success and on failure.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

struct Tap {
    uint32_t index;
    float weight;
};

// For each destination pixel along one axis, the source pixels it takes and their weights:
// the covered area when shrinking, linear interpolation between pixel centres when growing.
std::vector<std::vector<Tap>> taps(uint32_t src, uint32_t dst) {
    std::vector<std::vector<Tap>> result(dst);
    double scale = static_cast<double>(src) / dst;
    for (uint32_t i = 0; i < dst; ++i) {
        auto& t = result[i];
        if (dst <= src) {
            double begin = i * scale, end = (i + 1) * scale;
            auto first = static_cast<uint32_t>(begin);
            auto last = std::min(src, static_cast<uint32_t>(std::ceil(end)));
            for (uint32_t j = first; j < last; ++j) {
                double overlap = std::min<double>(j + 1, end) - std::max<double>(j, begin);
                if (overlap > 0) t.push_back({j, static_cast<float>(overlap / scale)});
            }
        } else {
            double x = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(src - 1));
            auto j = static_cast<uint32_t>(x);
            auto f = static_cast<float>(x - j);
            t.push_back({j, 1 - f});
            if (j + 1 < src && f > 0) t.push_back({j + 1, f});
        }
    }
    return result;
}

// Resampled on premultiplied colour, so transparent pixels lend no colour to the edges.
Image scale(const Image& src, uint32_t width, uint32_t height) {
    if (src.width == width && src.height == height) return src;

    std::vector<float> pre(src.rgba.size());
    for (size_t p = 0; p < src.rgba.size(); p += 4) {
        float a = src.rgba[p + 3] / 255.0f;
        for (int c = 0; c < 3; ++c) pre[p + c] = src.rgba[p + c] * a;
        pre[p + 3] = src.rgba[p + 3];
    }

    auto horizontal = taps(src.width, width);
    std::vector<float> rows(static_cast<size_t>(width) * src.height * 4);
    for (uint32_t y = 0; y < src.height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            float* d = &rows[(static_cast<size_t>(y) * width + x) * 4];
            for (const Tap& t : horizontal[x]) {
                const float* s = &pre[(static_cast<size_t>(y) * src.width + t.index) * 4];
                for (int c = 0; c < 4; ++c) d[c] += s[c] * t.weight;
            }
        }
    }

    auto vertical = taps(src.height, height);
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            float v[4] = {0, 0, 0, 0};
            for (const Tap& t : vertical[y]) {
                const float* s = &rows[(static_cast<size_t>(t.index) * width + x) * 4];
                for (int c = 0; c < 4; ++c) v[c] += s[c] * t.weight;
            }
            uint8_t* d = &out.rgba[(static_cast<size_t>(y) * width + x) * 4];
            float a = std::clamp(v[3], 0.0f, 255.0f);
            for (int c = 0; c < 3; ++c) {
                float straight = a > 0 ? v[c] * 255.0f / a : 0.0f;
                d[c] = static_cast<uint8_t>(std::lround(std::clamp(straight, 0.0f, 255.0f)));
            }
            d[3] = static_cast<uint8_t>(std::lround(a));
        }
    }
    return out;
}

}  // namespace

std::optional<Image> load_ico(std::span<const uint8_t> ico, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxEdge || height > kMaxEdge) return std::nullopt;
    auto entries = png_entries(ico);
    if (!entries || entries->empty()) return std::nullopt;

    // The entry to scale: the smallest one at least as large as the wanted size (the larger of
    // width and height), or the largest entry when none is that large.
    uint32_t wanted = std::max(width, height);
    const Entry* best = nullptr;
    for (const Entry& e : *entries) {
        bool fits = e.size >= wanted, best_fits = best && best->size >= wanted;
        if (!best || (fits && (!best_fits || e.size < best->size)) ||
            (!fits && !best_fits && e.size > best->size)) {
            best = &e;
        }
    }

    auto image = decode_png(best->png);
    if (!image) return std::nullopt;
    return scale(*image, width, height);
}

}  // namespace shell
