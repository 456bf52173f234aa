#pragma once
// What the updater leaves to the system it runs on: which of a manifest's targets are this
// system's, and how a release's bytes become a running installer. Each system's file defines
// native_install_platform().

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/core/result.h"

namespace shell {

// An install the updater asks of the platform once the bytes' signature has been checked.
struct InstallRequest {
    std::span<const uint8_t> bytes;
    std::string version;       // the release's
    std::string install_mode;  // the configured one ("quiet", "passive", ...); empty: none
    // Whether this program is started again when the install fails or is refused, and the
    // environment variable that then names the version it is not to offer (empty: none).
    bool relaunch_on_failure = false;
    std::string skip_update_variable;
};

// A started installer's ties to this process, held until the process ends.
class StartedInstaller {
  public:
    virtual ~StartedInstaller() = default;
};

struct InstallPlatform {
    // The keys looked up in a manifest's "platforms", in order, for the bundle kind the program
    // file was shipped as (empty: none recorded).
    std::function<std::vector<std::string>(const std::string& bundle_kind)> target_keys;
    // Finds the installer in the bytes, writes and starts it; an error when nothing started.
    std::function<Result<std::unique_ptr<StartedInstaller>>(const InstallRequest& request)> start;
};

InstallPlatform native_install_platform();

}  // namespace shell
