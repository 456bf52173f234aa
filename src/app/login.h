#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "shell/backend.h"

namespace zandrel {

struct PendingLogin {
    std::string verifier;
    shell::Clock::time_point started;
};

// The sign-in state: at most one pending attempt.
struct Login {
    std::mutex mutex;
    std::optional<PendingLogin> pending;
};

}  // namespace zandrel

#include "shell/app.h"

namespace zandrel {

// Acts on a sign-in deep link; anything else is ignored.
void handle_deep_link(const shell::App& app, const shell::Url& url);

}  // namespace zandrel
