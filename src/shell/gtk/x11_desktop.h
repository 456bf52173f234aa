#pragma once
#include <memory>

#include "shell/core/desktop.h"

namespace shell::gtk {

// The property every connection recognises our overlay by.
inline constexpr const char* kOverlayMarker = "_SHELL_OVERLAY";

// A Desktop over a new X connection of its own (XInitThreads has been called at start).
std::unique_ptr<Desktop> open_x11_desktop();

}  // namespace shell::gtk
