#pragma once
#include "shell/core/app.h"

namespace zandrel {

// "main": the site web view "page" under the title bar "bar".
shell::Status build_main_window(shell::App& app, shell::WebViewOptions page);
// For every window's events; acts on "main" only.
void on_main_window_event(const shell::Window& window, shell::WindowEvent& event);
void go_back(const shell::App& app);
void go_forward(const shell::App& app);
// Unminimizes, shows and focuses "main" when it exists.
void show_main_window(const shell::App& app);

}  // namespace zandrel
