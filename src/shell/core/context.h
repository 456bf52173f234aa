#pragma once
// The application context the program hands the shell: configuration, package information,
// assets, the default window icon and the command permissions. Read-only once built.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/acl.h"
#include "shell/core/assets.h"
#include "shell/core/geometry.h"
#include "shell/text/semver.h"

namespace shell {

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_dist;
    std::vector<std::string> capabilities;
    std::vector<std::string> bundle_icons;
    std::map<std::string, nlohmann::json> plugins;

    const nlohmann::json* plugin(const std::string& name) const;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    AssetTable assets;
    std::optional<Image> default_icon;
    std::map<std::string, PermissionManifest> manifests;
    GrantTable grants;
};

}  // namespace shell
