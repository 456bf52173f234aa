#pragma once
#include <string>

#include "shell/core/context.h"

namespace zandrel {

// The origin of the address under "site" or "id" of plugins.zandrel; fatal when missing.
std::string site_origin(const shell::AppConfig& config, const std::string& key);

}  // namespace zandrel
