#pragma once
#include <string>

#include "shell/core/app.h"
#include "shell/core/tray.h"

namespace zandrel {

// Closing "main" hides it while set; true at start, then the stored choice and the tray's.
// Main thread only.
extern bool close_to_tray;

// The tray icon "main" and its menu; the flag comes from the settings first.
shell::Status build_tray(shell::App& app);
void handle_tray_menu(const shell::App& app, const std::string& id);
// Only a left-button release shows "main".
void handle_tray_click(const shell::App& app, const shell::TrayIconEvent& event);

}  // namespace zandrel
