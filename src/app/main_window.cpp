/*
 * Builds the undecorated "main" window, with the site view "page" placed under a title-bar view
 * "bar", and handles main's window events. Resize and scale changes lay the views out again and
 * call sync_bar_maximized. A close request hides the window instead of closing it when
 * close_to_tray is set, and destruction ends the program with code 0. The navigation and show
 * helpers look their targets up by label on each call and do nothing when the target is absent.
 */
#include "app/main_window.h"

#include <type_traits>
#include <variant>

#include "app/titlebar.h"
#include "app/tray.h"

namespace zandrel {

namespace {

constexpr shell::LogicalSize kInnerSize{1440, 900};
constexpr shell::LogicalSize kMinInnerSize{1100, 700};

// Results of eval are dropped, and a missing "page" turns the history calls into no-ops.
void eval_in_page(const shell::App& app, const char* script) {
    if (auto page = app.webview("page")) (void)page->eval(script);
}

}  // namespace

shell::Status build_main_window(shell::App& app, shell::WebViewOptions page) {
    shell::WindowOptions options;
    options.label = "main";
    options.title = "Zandrel";
    options.inner_size = kInnerSize;
    options.min_inner_size = kMinInnerSize;
    options.decorations = false;
    options.icon = app.default_icon();

    auto main = app.build_window(options);
    if (!main) return main.error();

    // The page fills the inner size minus the bar's height, starting just below the bar: a height
    // of 900 leaves the page 900 - kBarHeight.
    auto attached =
        main->add_child(page, {0, kBarHeight}, {kInnerSize.width, kInnerSize.height - kBarHeight});
    if (!attached) return attached.error();

    shell::WebViewOptions bar;
    bar.label = "bar";
    bar.url = shell::local_url("/bar.html");
    bar.hardware_acceleration = false;  // a small static page
    auto bar_view = main->add_child(bar, {0, 0}, {kInnerSize.width, kBarHeight});
    if (!bar_view) return bar_view.error();

    // Laid out on the main thread, in turn with the window's own resize events: a layout asked
    // from a worker could land after a newer one and leave the views at a stale size.
    (void)app.post([main = *main] { layout_main_window(main); });
    return shell::ok();
}

void on_main_window_event(const shell::Window& window, shell::WindowEvent& event) {
    if (window.label() != "main") return;
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, shell::event::Resized> ||
                          std::is_same_v<E, shell::event::ScaleFactorChanged>) {
                layout_main_window(window);
                sync_bar_maximized(window);
            } else if constexpr (std::is_same_v<E, shell::event::CloseRequested>) {
                // Refusing the close keeps the window alive, so a hide is never followed by
                // Destroyed and its exit(0).
                if (close_to_tray) {
                    e.refuse();
                    (void)window.hide();
                }
            } else if constexpr (std::is_same_v<E, shell::event::Destroyed>) {
                window.app().exit(0);
            }
        },
        event);
}

void go_back(const shell::App& app) {
    eval_in_page(app, "history.back()");
}

void go_forward(const shell::App& app) {
    eval_in_page(app, "history.forward()");
}

void show_main_window(const shell::App& app) {
    auto main = app.window("main");
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

}  // namespace zandrel
