#pragma once
// The splash window "splash": the logo, one status line and a progress bar, on a page made in
// memory and loaded as a data: address. The page's show(text, progress) is its one entry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/app.h"

namespace zandrel {

struct SplashTexts {
    std::string_view checking, downloading, installing;
};
// By the user-interface language: Russian for primary language 0x19, English otherwise.
const SplashTexts& splash_texts(uint16_t langid);

// The page text with the logo (a PNG) and the initial status text.
std::string splash_page(std::span<const uint8_t> logo, std::string_view checking_text);
// "data:text/html;base64," and the page.
std::string splash_page_address(std::string_view page);
// "window.show && show(<text as JSON>, <progress with three decimals, or null>)".
std::string splash_status_script(std::string_view text, std::optional<double> progress);

// Made hidden, holding the checking text; the shell's error when it cannot be built.
shell::Result<shell::Window> create_splash_window(const shell::App& app);
// Posts the status to the page; nothing when there is no splash window. Any thread.
void show_splash_status(const shell::App& app, std::string_view text,
                        std::optional<double> progress);
// Asks "splash" to close; nothing when there is none. Any thread.
void close_splash(const shell::App& app);

// On the main thread after the start-up update flow: the overlay and its tracker, or exit code
// 1; "splash" closes either way.
void start_after_splash(shell::App app, shell::Status main_ui);

}  // namespace zandrel
