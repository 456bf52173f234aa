/*
 * Reads the updater section of the plugin configuration into an UpdaterConfig that other parts of
 * the program consult.
 */
#include "updater.h"

namespace shell {

Status UpdaterService::init(App& app) {
    // Reset on each init so nothing survives a reload; without a usable section only the current
    // version is set, and non-string endpoints are skipped.
    config_ = UpdaterConfig{};
    config_.current_version = app.context().package.version;
    const auto* section = app.plugin_config("updater");
    if (!section || !section->is_object()) return ok();
    if (auto it = section->find("endpoints"); it != section->end() && it->is_array()) {
        for (const auto& endpoint : *it) {
            if (endpoint.is_string()) config_.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    if (auto it = section->find("pubkey"); it != section->end() && it->is_string()) {
        config_.pubkey = it->get<std::string>();
    }
    if (auto windows = section->find("windows");
        windows != section->end() && windows->is_object()) {
        if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string()) {
            config_.install_mode = mode->get<std::string>();
        }
    }
    return ok();
}

}  // namespace shell
