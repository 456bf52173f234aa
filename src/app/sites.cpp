#include "app/sites.h"

#include "shell/core/result.h"
#include "shell/text/url.h"

namespace zandrel {

std::string site_origin(const shell::AppConfig& config, const std::string& key) {
    auto fail = [&]() -> std::string { shell::fatal("в plugins.zandrel нет адреса " + key); };
    const auto* section = config.plugin("zandrel");
    if (!section || !section->is_object()) return fail();
    auto member = section->find(key);
    if (member == section->end() || !member->is_string()) return fail();
    auto url = shell::Url::parse(member->get<std::string>());
    if (!url) return fail();
    return url->origin().serialize();
}

}  // namespace zandrel
