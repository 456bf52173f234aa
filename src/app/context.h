#pragma once
#include <cstddef>

#include "shell/core/context.h"
#include "shell/core/result.h"

namespace zandrel {

inline constexpr size_t kContextStackSize = 8 * 1024 * 1024;

// icon_metric: the wanted icon size; 0 or less means 32.
shell::AppContext build_app_context(shell::AssetTable assets, int32_t icon_metric);
shell::AppContext context_thread_main(shell::AssetTable assets, int32_t icon_metric);

// The context built on a thread of its own with an 8 MiB stack, joined at once. Failing to
// start the thread is fatal; a context that fails to build ends the process with 101.
shell::AppContext build_context_on_thread(shell::AssetTable assets, int32_t icon_metric);

}  // namespace zandrel
