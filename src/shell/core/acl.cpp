/*
 * Builds the permission table that page calls are checked against, and performs that check.
 * resolve_grants validates each capability's window and web view globs and compiles its remote URL
 * patterns into origin conditions. It then expands each permission reference through nested sets
 * and files one grant per origin under the command key of every allowed or denied command.
 * GrantTable::check refuses a call if any deny grant matches and otherwise needs a matching allow
 * grant, so commands are refused by default.
 */
#include "shell/core/acl.h"

#include "shell/text/glob.h"

namespace shell {

namespace {

// An empty pattern list matches nothing, so a capability with no web view globs grants only
// through its window globs.
bool any_glob(const std::vector<std::string>& patterns, const std::string& label) {
    for (const auto& pattern : patterns) {
        if (glob_match(pattern, label)) return true;
    }
    return false;
}

// A remote condition is never met by a local caller, because get_if finds no URL and the pattern
// is never consulted.
bool origin_matches(const OriginCondition& condition, const CallerOrigin& caller) {
    if (std::holds_alternative<LocalOrigin>(condition)) {
        return std::holds_alternative<LocalOrigin>(caller);
    }
    const auto* url = std::get_if<Url>(&caller);
    return url && std::get<RemoteOrigin>(condition).pattern.matches(*url);
}

using Expanded = std::vector<std::pair<std::string, const Permission*>>;

// "manifest:id" or an id of the program's own manifest; a set stands for its members, which
// may name permissions of other manifests the same way.
Result<Expanded> expand_reference(const std::map<std::string, PermissionManifest>& manifests,
                                  const std::string& reference, int depth) {
    // Each level of set nesting adds one, so a chain of sets deeper than eight, or sets that name
    // each other in a loop, fail here instead of recursing without end.
    if (depth > 8) return Error{"permission sets nest too deep at " + reference};
    // The last colon splits, so "core:window:allow-close" names permission "allow-close" of
    // manifest "core:window"; with no colon the program's own manifest is meant.
    auto colon = reference.rfind(':');
    std::string name = colon == std::string::npos ? "__app-acl__" : reference.substr(0, colon);
    std::string id = colon == std::string::npos ? reference : reference.substr(colon + 1);
    auto manifest = manifests.find(name);
    if (manifest == manifests.end()) return Error{"unknown manifest in " + reference};
    const auto& m = manifest->second;
    const PermissionSet* set = nullptr;
    if (id == "default" && m.default_set) set = &*m.default_set;
    // Runs after the default_set check, so a set actually named "default" wins over default_set,
    // and any set wins over a permission with the same id.
    if (auto s = m.sets.find(id); s != m.sets.end()) set = &s->second;
    if (!set) {
        auto p = m.permissions.find(id);
        if (p == m.permissions.end()) return Error{"unknown permission " + reference};
        return Expanded{{name, &p->second}};
    }
    Expanded out;
    for (const auto& member : set->permissions) {
        // A member without a colon belongs to the set's own manifest: "allow-close" inside a set
        // of "core:window" becomes "core:window:allow-close".
        auto part = expand_reference(
            manifests, member.find(':') == std::string::npos ? name + ":" + member : member,
            depth + 1);
        if (!part) return part.error();
        out.insert(out.end(), part->begin(), part->end());
    }
    return out;
}

}  // namespace

Status GrantTable::check(const std::string& key, const std::string& window,
                         const std::string& webview, const CallerOrigin& origin) const {
    auto refused = Error{"Command " + key + " not allowed by ACL"};
    auto matches = [&](const std::vector<CommandGrant>& grants) {
        for (const auto& grant : grants) {
            if (origin_matches(grant.origin, origin) &&
                (any_glob(grant.windows, window) || any_glob(grant.webviews, webview))) {
                return true;
            }
        }
        return false;
    };
    // A matching deny grant wins over any allow grant for the same key.
    if (auto it = denied.find(key); it != denied.end() && matches(it->second)) return refused;
    auto it = allowed.find(key);
    // No allow entry for the key means refused; an entry whose grants were filed with no origins
    // is present but never matches.
    if (it == allowed.end() || !matches(it->second)) return refused;
    return ok();
}

// For example, "close" of "core:window" gives "plugin:window|close" and "read" of "fs" gives
// "plugin:fs|read".
std::string command_key(const std::string& manifest, const std::string& command) {
    if (manifest == "__app-acl__") return command;
    std::string component = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
    return "plugin:" + component + "|" + command;
}

Result<GrantTable> resolve_grants(const std::vector<Capability>& capabilities,
                                  const std::map<std::string, PermissionManifest>& manifests) {
    GrantTable table;
    table.has_app_manifest = manifests.contains("__app-acl__");
    for (const auto& capability : capabilities) {
        // Any bad glob or URL pattern fails the whole resolution; no partial table is returned.
        for (const auto& pattern : capability.windows) {
            if (!glob_valid(pattern)) return Error{"bad window pattern " + pattern};
        }
        for (const auto& pattern : capability.webviews) {
            if (!glob_valid(pattern)) return Error{"bad web view pattern " + pattern};
        }
        std::vector<OriginCondition> origins;
        // A capability with local off and no remote URLs has no origins, so it contributes no
        // grants, though its command keys still appear in the maps.
        if (capability.local) origins.emplace_back(LocalOrigin{});
        for (const auto& text : capability.remote_urls) {
            auto pattern = UrlPattern::compile(text);
            if (!pattern) return Error{"bad URL pattern " + text};
            origins.emplace_back(RemoteOrigin{*pattern});
        }
        auto contribute = [&](const std::string& manifest_name, const Permission& permission) {
            for (const auto& [commands, target] :
                 {std::pair{&permission.commands_allow, &table.allowed},
                  std::pair{&permission.commands_deny, &table.denied}}) {
                for (const auto& command : *commands) {
                    // Every grant copies the capability's globs, one grant per origin; a
                    // permission referenced twice simply adds its grants twice.
                    auto& grants = (*target)[command_key(manifest_name, command)];
                    for (const auto& origin : origins) {
                        grants.push_back({capability.windows, capability.webviews, origin});
                    }
                }
            }
        };
        for (const auto& reference : capability.permissions) {
            auto expanded = expand_reference(manifests, reference, 0);
            if (!expanded) return expanded.error();
            for (const auto& [manifest_name, permission] : *expanded) {
                contribute(manifest_name, *permission);
            }
        }
    }
    return table;
}

}  // namespace shell
