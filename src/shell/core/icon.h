#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "shell/core/geometry.h"

namespace shell {

// The image of an .ico (PNG entries) nearest to the wanted size, scaled to it, as RGBA.
std::optional<Image> load_ico(std::span<const uint8_t> ico, uint32_t width, uint32_t height);

}  // namespace shell
