#pragma once
// The back end that runs: GTK3, WebKitGTK 4.1 and X11. No platform header leaks from here.

#include <memory>

#include "../backend.h"

namespace shell::gtk {

// Initialises Xlib for threads and GTK (which takes its own options out of argv); the
// command line the shell sees is argv as given. An error when GTK cannot start (no display).
Result<std::unique_ptr<Backend>> make_gtk_backend(int argc, char** argv);

}  // namespace shell::gtk
