/*
 * Sizes the custom title bar and the page below it inside "main" in physical pixels. Also pushes
 * the window's maximized state into the bar page's script.
 */
#include "app/titlebar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zandrel {

uint32_t bar_height(std::optional<double> scale) {
    if (!scale) return static_cast<uint32_t>(kBarHeight);
    // std::round takes halves away from zero; NaN and negatives end at 0.
    const double rounded = std::round(kBarHeight * *scale);
    // Example: scale 1.25 gives round(35) = 35, and scale 1.5 gives 42.
    if (!(rounded > 0)) return 0;
    constexpr double kMax = std::numeric_limits<uint32_t>::max();
    // Results at or beyond the uint32_t range clamp to its maximum.
    return rounded >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(rounded);
}

void layout_main_window(const shell::Window& main) {
    auto size = main.inner_size();
    if (!size || size->width == 0 || size->height == 0) return;
    const uint32_t w = size->width;
    const uint32_t h = size->height;

    auto scale = main.scale_factor();
    // The bar is capped at the window height, so h - b below cannot wrap around.
    const uint32_t b = std::min(bar_height(scale ? std::optional(*scale) : std::nullopt), h);

    const shell::App app = main.app();
    if (auto bar = app.webview("bar")) {
        (void)bar->set_bounds({{0, 0}, {w, b}});
    }
    // The page fills the rest of the window, starting just under the bar.
    if (auto page = app.webview("page")) {
        (void)page->set_bounds({{0, static_cast<int32_t>(b)}, {w, h - b}});
    }
}

void sync_bar_maximized(const shell::Window& main) {
    auto bar = main.app().webview("bar");
    if (!bar) return;
    // When the state cannot be read, the window counts as not maximized.
    const bool maximized = main.is_maximized().value_or(false);
    (void)bar->eval(std::string("window.setMaximized && window.setMaximized(") +
                    (maximized ? "true" : "false") + ")");
}

}  // namespace zandrel
