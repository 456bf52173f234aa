/*
 * Assembles the shell's application context from build-generated config, package data, manifests,
 * grants and the embedded icon. It can also do this on a dedicated thread with an 8 MiB stack,
 * which is joined before returning. build_context_on_thread only moves the assets into
 * context_thread_main and reports failures, so the same building code runs either inline or on
 * that thread.
 */
#include "app/context.h"

#include <cstdio>
#include <cstdlib>

#include "shell/core/icon.h"
#include "shell/core/thread.h"
#include "zandrel_assets.h"
#include "zandrel_config.h"

namespace zandrel {

shell::AppContext build_app_context(shell::AssetTable assets, int32_t icon_metric) {
    shell::AppContext context;
    context.config = build::app_config();
    context.assets = std::move(assets);
    // A non-positive metric falls back to 32: icon_metric -5 loads a 32x32 icon, 48 loads 48x48.
    const uint32_t size = icon_metric > 0 ? static_cast<uint32_t>(icon_metric) : 32;
    context.default_icon = shell::load_ico(zandrel_icon_ico(), size, size);
    context.package = build::package_info();
    context.manifests = build::manifests();
    context.grants = build::grant_table();
    return context;
}

shell::AppContext context_thread_main(shell::AssetTable assets, int32_t icon_metric) {
    return build_app_context(std::move(assets), icon_metric);
}

shell::AppContext build_context_on_thread(shell::AssetTable assets, int32_t icon_metric) {
    std::optional<shell::AppContext> context;
    // The lambda captures by reference, which relies on start_and_join waiting for the thread
    // before it returns.
    auto joined = shell::start_and_join("zandrel-context", kContextStackSize, [&] {
        context = context_thread_main(std::move(assets), icon_metric);
    });
    if (!joined) shell::fatal("unable to create thread with 8MiB stack: " + joined.error().message);
    // A false result from the joined thread or a context left unset both end the process with code
    // 101.
    if (!*joined || !context) {
        std::fputs("the generated application context failed during creation\n", stderr);
        std::exit(101);
    }
    return std::move(*context);
}

}  // namespace zandrel
