#pragma once
#include <string>
#include <vector>

#include "../app.h"

namespace shell {

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string install_mode;
    Version current_version;
    std::string target = "linux-x86_64";
};

// Holds the configured updater settings ("updater" section) for the program's updaters.
class UpdaterService : public Service {
  public:
    std::string name() const override { return "updater"; }
    Status init(App& app) override;
    const UpdaterConfig& config() const { return config_; }

  private:
    UpdaterConfig config_;
};

}  // namespace shell
