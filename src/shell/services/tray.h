#pragma once
#include "shell/core/app.h"
#include "shell/core/tray.h"

namespace shell {

Status create_tray(const App& app, TrayOptions options);
// The checked state of a check item, as the menu shows it now.
Result<bool> tray_item_checked(const App& app, const std::string& tray, const std::string& item);

}  // namespace shell
