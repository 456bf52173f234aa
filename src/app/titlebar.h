#pragma once
#include <cstdint>
#include <optional>

#include "shell/core/app.h"

namespace zandrel {

inline constexpr double kBarHeight = 28;

// Bar height in physical pixels for a scale factor (none: the question failed).
uint32_t bar_height(std::optional<double> scale);
// Fits "bar" and "page" to the window's inner size; a failed or empty size changes nothing.
void layout_main_window(const shell::Window& main);
// Tells the bar page whether "main" is maximized.
void sync_bar_maximized(const shell::Window& main);

}  // namespace zandrel
