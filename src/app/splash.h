#pragma once
#include "shell/app.h"

namespace zandrel {

void start_after_splash(shell::App app, shell::Status main_ui);
void close_splash(const shell::App& app);

}  // namespace zandrel
