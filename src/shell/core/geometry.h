#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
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
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// The part that two rectangles share; none when they share no pixel.
inline std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    const Rect cut{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
    if (cut.width() <= 0 || cut.height() <= 0) return std::nullopt;
    return cut;
}

// A monitor, and the part of it that windows may take: the work area leaves out the panels
// that reserve an edge (the tray's among them).
struct Monitor {
    Rect bounds;
    Rect work_area;
    bool operator==(const Monitor&) const = default;
};

struct Image {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    bool operator==(const Image&) const = default;
};

}  // namespace shell
