#pragma once
// Command permissions: the resolved grant table and the check that every page call passes.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/ipc.h"
#include "shell/core/result.h"
#include "shell/text/url_pattern.h"

namespace shell {

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::string name;
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
};

struct RemoteOrigin {
    UrlPattern pattern;
};
using OriginCondition = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    std::vector<std::string> windows;   // label globs
    std::vector<std::string> webviews;  // label globs
    OriginCondition origin;
};

struct GrantTable {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    bool has_app_manifest = true;

    // Ok, or "Command <name> not allowed by ACL".
    Status check(const std::string& key, const std::string& window, const std::string& webview,
                 const CallerOrigin& origin) const;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;  // "manifest:permission" or "permission" of __app-acl__
};

// "plugin:window|close" for "close" of "core:window"; a plain name for the program's own.
std::string command_key(const std::string& manifest, const std::string& command);

// Capabilities against manifests; an unknown reference or a pattern that does not compile
// is an error.
Result<GrantTable> resolve_grants(const std::vector<Capability>& capabilities,
                                  const std::map<std::string, PermissionManifest>& manifests);

}  // namespace shell
