#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.h"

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

// A hand-over as it crosses to the running instance: a 32-bit big-endian length, then the
// payload: the string count, then each string (the working directory first) with its length.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const Handover&) const = default;
};
std::string encode_handover(const Handover& handover);
// The payload after the length; none unless it holds exactly the strings it announces.
std::optional<Handover> decode_handover(std::string_view payload);
// The length at the start of a message (at least 4 bytes).
uint32_t handover_length(std::string_view message);

}  // namespace shell
