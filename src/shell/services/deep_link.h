#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app.h"

namespace shell {

// Recognises addresses of the configured schemes ("deep-link" / "desktop" / "schemes") in an
// argument list and raises the new-URL event with a JSON array of one URL text.
class DeepLink : public Service {
  public:
    using Listener = std::function<void(const std::string& payload)>;
    std::string name() const override { return "deep-link"; }
    Status init(App& app) override;  // examines this instance's own command line

    // Exactly the program path and one absolute URL of a configured scheme.
    void handle_cli_arguments(const std::vector<std::string>& args);
    void on_open_url(Listener listener);
    std::optional<Url> current() const;
    const std::vector<std::string>& schemes() const { return schemes_; }

  private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::optional<Url> current_;
};

}  // namespace shell
