#pragma once
#include "shell/core/app.h"

namespace shell {

// Opens addresses in the system's default handler. Its page script for clicked links is
// optional and off unless asked for.
class OpenerService : public Service {
  public:
    explicit OpenerService(bool link_script = false) : link_script_(link_script) {}
    std::string name() const override { return "opener"; }
    bool link_script() const { return link_script_; }

  private:
    bool link_script_;
};

}  // namespace shell
