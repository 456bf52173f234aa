#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/handover.h"

namespace shell {

// One instance per identifier: a later start hands its arguments and working directory to
// the running instance and ends with 0.
class SingleInstance : public Service {
  public:
    using Callback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
    explicit SingleInstance(Callback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }
    Status init(App& app) override;
    void deliver(App& app, std::vector<std::string> args, std::string cwd);

  private:
    Callback callback_;
};

}  // namespace shell
