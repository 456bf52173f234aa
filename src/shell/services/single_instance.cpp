#include "single_instance.h"

#include <unistd.h>

#include <climits>

namespace shell {

Status SingleInstance::init(App& app) {
    auto& backend = app.backend();
    char cwd[PATH_MAX] = {};
    std::string dir = getcwd(cwd, sizeof cwd) ? cwd : "";
    auto first =
        backend.claim_single_instance(app.config().identifier, backend.command_line(), dir);
    // Unable to tell: carry on as the only instance rather than refuse to start.
    if (first && !*first) backend.terminate(0);
    return ok();
}

void SingleInstance::deliver(App& app, std::vector<std::string> args, std::string cwd) {
    if (callback_) callback_(app, std::move(args), std::move(cwd));
}

}  // namespace shell
