#pragma once
// The back end that runs: GTK3, WebKitGTK 4.1 and X11. No platform header leaks from here.

#include <memory>

#include "shell/core/backend.h"

namespace shell::gtk {

// Initialises Xlib for threads. GTK starts (and takes its own options out of argv) when the
// shell opens the display; the command line the shell sees is argv as given.
Result<std::unique_ptr<Backend>> make_gtk_backend(int argc, char** argv);

}  // namespace shell::gtk
