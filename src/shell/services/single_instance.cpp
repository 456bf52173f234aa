#include "shell/services/single_instance.h"

#include <unistd.h>

#include <climits>

namespace shell {

Status SingleInstance::init(App& app) {
    char cwd[PATH_MAX] = {};
    std::string dir = getcwd(cwd, sizeof cwd) ? cwd : "";
    const auto& identifier = app.config().identifier;
    const auto args = app.command_line();
    auto first = app.ask(
        [&](Backend& backend) { return backend.claim_single_instance(identifier, args, dir); });
    // Unable to tell: carry on as the only instance rather than refuse to start. Handed over:
    // the program ends here, before the services after this one start.
    if (first && !*first) app.exit(0);
    return ok();
}

void SingleInstance::deliver(App& app, std::vector<std::string> args, std::string cwd) {
    if (callback_) callback_(app, std::move(args), std::move(cwd));
}

}  // namespace shell
