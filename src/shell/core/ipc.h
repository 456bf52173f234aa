#pragma once
// A page's request over the IPC channel and its one answer.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/text/url.h"

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Takes exactly one answer, from any thread; later answers are dropped.
class Responder {
  public:
    using Send = std::function<void(bool ok, const Json& value)>;
    explicit Responder(Send send);
    void resolve(const Json& value) const;
    void reject(const Json& value) const;
    bool answered() const;

  private:
    struct State {
        Send send;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

struct LocalOrigin {};
using CallerOrigin = std::variant<LocalOrigin, Url>;  // a page of ours, or a remote address

using InvokeBody = std::variant<Json, Bytes>;

}  // namespace shell
