/*
 * Plain value types for screen coordinates and images. Logical types carry doubles, while physical
 * ones carry integer pixels, with signed positions and unsigned sizes. Where equality is declared
 * it is defaulted memberwise.
 */
#pragma once
#include <cstdint>
#include <vector>

namespace shell {

struct LogicalPosition {
    double x = 0, y = 0;
};
struct LogicalSize {
    double width = 0, height = 0;
};
struct PhysicalPosition {
    int32_t x = 0, y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    uint32_t width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const PhysicalRect&) const = default;
};

// Screen rectangle by its edges, right and bottom exclusive.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // With right exclusive, left 10 and right 30 give a width of 20; reversed edges give a
    // negative width.
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Image {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    bool operator==(const Image&) const = default;
};

}  // namespace shell
