#pragma once
// The back end that runs: GTK3, WebKitGTK 4.1 and X11. No platform header leaks from here.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/core/backend.h"
#include "shell/core/result.h"

namespace shell::gtk {

// What the program tells the back end about itself.
struct GtkSettings {
    // The folder the web processes load their extension from.
    std::filesystem::path webext_dir;
    // Names the web data and cache folders when no single-instance identifier does.
    std::string data_name;
    // Called last in the back end's destructor (a test sees the back end torn down).
    std::function<void()> on_destroyed;
    // As the event loop starts (a second start never gets there), start the web process the
    // first remote page will take, so that page's load does not wait for a process to start
    // (for a program that always opens one soon).
    bool warm_remote_process = false;
};

// Initialises Xlib for threads. GTK starts (and takes its own options out of argv) when the
// shell opens the display; the command line the shell sees is argv as given.
Result<std::unique_ptr<Backend>> make_gtk_backend(int argc, char** argv, GtkSettings settings);

}  // namespace shell::gtk
