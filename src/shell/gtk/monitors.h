#pragma once
// The monitors and the part of each the window manager leaves to windows.

#include <vector>

#include "shell/core/geometry.h"

namespace shell::gtk {

std::vector<Monitor> monitors();

}  // namespace shell::gtk
