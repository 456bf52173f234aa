#pragma once
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/backend.h"

namespace zandrel {

// The shell with the program's services and handlers, in start-up order.
shell::Builder make_builder(std::unique_ptr<shell::Backend> backend);
shell::Status setup_app(shell::App& app);
bool window_state_filter(const std::string& label);
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);
void on_deep_link_urls(const shell::App& app, const std::string& payload);

// The whole program on a back end; gives the exit code.
int run_program(std::unique_ptr<shell::Backend> backend);
// The same, or the failure to start when no back end could be made.
int run_program(shell::Result<std::unique_ptr<shell::Backend>> backend);

}  // namespace zandrel
