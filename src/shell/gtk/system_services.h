#pragma once
#include <string>

#include "shell/core/backend.h"

namespace shell::gtk {

Status show_notification(const Notification& notification);  // libnotify
Status open_uri(const std::string& uri);                     // GIO's default handler

}  // namespace shell::gtk
