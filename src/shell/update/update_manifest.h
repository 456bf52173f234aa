#pragma once
// The release manifest an update server answers a check with, and the pick of a download by
// target key.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/result.h"
#include "shell/text/semver.h"

namespace shell {

// One download: where and its signature (base64 of a minisign signature file).
struct ReleaseDownload {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // as given, an RFC 3339 date-time
    // The "platforms" map, or the flat form's one download for every target.
    std::variant<std::map<std::string, ReleaseDownload>, ReleaseDownload> downloads;

    // The first of the keys present ("platforms" form), or the flat download.
    Result<ReleaseDownload> pick(const std::vector<std::string>& target_keys) const;
};

// The JSON text of a check's answer; errors name what is wrong.
Result<ReleaseManifest> parse_release_manifest(std::string_view text);

// RFC 3339 section 5.6 date-time (numbers in range, the day within its month).
bool is_rfc3339_date_time(std::string_view text);

}  // namespace shell
