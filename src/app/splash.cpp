/*
 * Builds the splash screen as one self-contained HTML page holding a base64 logo, a status line
 * and a hidden progress bar. The page is packed into a data: URL, and its later states come from
 * show(...) calls evaluated in its web view. Texts are Russian or English by UI language. After
 * start-up, start_after_splash creates the overlay and its tracker thread, or exits with code 1
 * when the main UI or the overlay failed. The splash is closed in every case where the program
 * does not abort.
 */
#include "app/splash.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "app/overlay.h"
#include "app/sites.h"
#include "shell/core/platform.h"
#include "zandrel_assets.h"

namespace zandrel {

namespace {

const SplashTexts kEnglish{"Checking for updates…", "Downloading update…", "Installing update…"};
const SplashTexts kRussian{"Проверка обновлений…", "Загрузка обновления…", "Установка обновления…"};

// The page up to the logo's data, from its end to the initial call, and the tail after the text.
constexpr std::string_view kPageHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>\n"
    "html, body { margin: 0; height: 100%; overflow: hidden; background: rgb(26 26 30); "
    "user-select: none; }\n"
    "body { display: flex; flex-direction: column; align-items: center; justify-content: center; "
    "gap: 20px;\n"
    "  font: 500 13px \"Segoe UI\", system-ui, sans-serif; color: rgb(255 255 255); }\n"
    "img { width: 84px; height: 84px; }\n"
    "#bar { width: 180px; height: 4px; border-radius: 2px; background: rgb(46 46 54); "
    "visibility: hidden; }\n"
    "#fill { width: 0; height: 100%; border-radius: 2px; background: rgb(22 114 255); "
    "transition: width 0.2s; }\n"
    "</style></head><body>\n"
    "<img src=\"data:image/png;base64,";
// Defines show(), which hides the bar whenever progress is null, and opens the page's first call
// to it.
constexpr std::string_view kPageMiddle =
    "\" alt=\"\">\n"
    "<div id=\"status\"></div>\n"
    "<div id=\"bar\"><div id=\"fill\"></div></div>\n"
    "<script>\n"
    "function show(text, progress) {\n"
    "  document.getElementById(\"status\").textContent = text;\n"
    "  const bar = document.getElementById(\"bar\");\n"
    "  bar.style.visibility = progress === null ? \"hidden\" : \"visible\";\n"
    "  if (progress !== null) document.getElementById(\"fill\").style.width = progress * 100 + "
    "\"%\";\n"
    "}\n"
    "show(";
// Closes that first call with null progress, so the page starts with the checking text and no bar.
constexpr std::string_view kPageTail = ", null);\n</script></body></html>";

// Quotes, backslashes and control characters escaped; everything else as it is.
std::string json_string(std::string_view text) {
    // With ensure_ascii off, non-ASCII text stays UTF-8. The replace handler substitutes invalid
    // UTF-8 rather than throwing.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Views the text's bytes without copying, so the string must outlive the span.
std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

const SplashTexts& splash_texts(uint16_t langid) {
    return shell::is_russian(langid) ? kRussian : kEnglish;
}

// Order matters: head, base64 logo, middle ending in "show(", JSON text, then ", null)". The
// page's first act is therefore show("<checking text>", null).
std::string splash_page(std::span<const uint8_t> logo, std::string_view checking_text) {
    std::string page(kPageHead);
    page += shell::base64(logo);
    page += kPageMiddle;
    page += json_string(checking_text);
    page += kPageTail;
    return page;
}

std::string splash_page_address(std::string_view page) {
    return "data:text/html;base64," + shell::base64(bytes_of(page));
}

std::string splash_status_script(std::string_view text, std::optional<double> progress) {
    std::string number = "null";
    if (progress) {
        // Locale-free: the decimal point is always ".".
        char buffer[64];
        auto [end, error] =
            std::to_chars(buffer, buffer + sizeof buffer, *progress, std::chars_format::fixed, 3);
        // If formatting fails, the progress stays null and the bar is hidden. Example: 0.42 gives
        // show("…", 0.420).
        if (error == std::errc()) number.assign(buffer, end);
    }
    // "window.show &&" makes the call a no-op if it is evaluated before the page script has
    // defined show.
    return "window.show && show(" + json_string(text) + ", " + number + ")";
}

shell::Result<shell::Window> create_splash_window(const shell::App& app) {
    const auto& texts = splash_texts(app.ui_language());
    auto address = splash_page_address(splash_page(zandrel_splash_logo(), texts.checking));
    auto url = shell::Url::parse(address);
    // A page address that fails to parse is fatal.
    if (!url) shell::fatal("адрес заставки");
    shell::WindowOptions window;
    window.label = "splash";
    window.title = "Zandrel";
    window.inner_size = shell::LogicalSize{300, 340};
    window.resizable = false;
    // Built hidden; the update routine shows it only once a download starts.
    window.visible = false;
    window.decorations = false;
    window.centered = true;
    shell::WebViewOptions view;
    view.label = "splash";
    view.url = *url;
    view.hardware_acceleration = false;  // a static page, in the bar's web process
    return app.build_window(window, view);
}

void show_splash_status(const shell::App& app, std::string_view text,
                        std::optional<double> progress) {
    if (auto splash = app.window_with_webview("splash")) {
        (void)splash->second.eval(splash_status_script(text, progress));
    }
}

void close_splash(const shell::App& app) {
    if (auto splash = app.window_with_webview("splash")) (void)splash->first.close();
}

// The overlay is made only when the main UI succeeded. A failure to start the tracker thread is
// fatal. The tracker gets its own copy of the app handle.
void start_after_splash(shell::App app, shell::Status main_ui) {
    if (!main_ui) {
        app.exit(1);
    } else if (!create_overlay_window(app, site_origin(app.config(), "site"))) {
        app.exit(1);
    } else if (auto started = app.spawn_thread([tracker = app] { watch_overlay(tracker); });
               !started) {
        shell::fatal(started.error().message);
    }
    close_splash(app);
}

}  // namespace zandrel
