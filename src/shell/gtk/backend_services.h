#pragma once
// The services' platform parts the back end keeps: global shortcuts (X grabs), tray icons and
// the single-instance claim. Notifications and the default handler are system_services.h's.

#include <string>
#include <vector>

#include "shell/gtk/backend_state.h"

namespace shell::gtk {

Status register_shortcut(BackendState& state, const KeyCombination& combination);
Status unregister_shortcut(BackendState& state, const KeyCombination& combination);
Status create_tray(BackendState& state, TrayOptions options);
Result<bool> tray_item_checked(BackendState& state, const std::string& tray,
                               const std::string& item);
// False: another instance runs and has been handed args and cwd.
Result<bool> claim_instance(BackendState& state, const std::string& identifier,
                            const std::vector<std::string>& args, const std::string& cwd);

}  // namespace shell::gtk
