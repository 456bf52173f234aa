/*
 * Keeps the configured deep-link schemes and tells listeners when an argument list carries a URL
 * of one of them. init reloads the schemes from the plugin configuration, skipping non-strings,
 * then examines this instance's own command line; the latest matching URL is kept for current().
 */
#include "shell/services/deep_link.h"

namespace shell {

Status DeepLink::init(App& app) {
    schemes_.clear();
    if (const auto* section = app.plugin_config("deep-link"); section && section->is_object()) {
        auto desktop = section->find("desktop");
        if (desktop != section->end() && desktop->is_object()) {
            auto schemes = desktop->find("schemes");
            if (schemes != desktop->end() && schemes->is_array()) {
                for (const auto& scheme : *schemes) {
                    if (scheme.is_string()) schemes_.push_back(scheme.get<std::string>());
                }
            }
        }
    }
    handle_cli_arguments(app.command_line());
    return ok();
}

void DeepLink::handle_cli_arguments(const std::vector<std::string>& args) {
    if (args.size() != 2) return;
    auto url = Url::parse(args[1]);
    if (!url) return;
    bool ours = false;
    // Schemes are compared exactly, so a URL matches only when its scheme equals one configured
    // text.
    for (const auto& scheme : schemes_) ours = ours || url->scheme() == scheme;
    if (!ours) return;
    // Listeners are copied under the lock and called after it is released, so a listener may call
    // on_open_url or current without deadlocking.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        current_ = *url;
        listeners = listeners_;
    }
    const std::string payload = nlohmann::json::array({url->href()}).dump();
    for (const auto& listener : listeners) listener(payload);
}

void DeepLink::on_open_url(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

std::optional<Url> DeepLink::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace shell
