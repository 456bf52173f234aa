#pragma once

#include "shell/core/backend.h"

namespace shell {

// Work off the main thread: a fatal error ends only that task or thread.
Task guard_worker(Task task);

}  // namespace shell
