#pragma once
// The shell's local origin: the "app" URI scheme served from the application's assets.

#include <memory>
#include <optional>
#include <string>

#include "shell/core/backend.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::gtk {

// The asset source can be set after the scheme is registered; requests made before get 404.
class LocalScheme {
  public:
    void set_source(Backend::AssetSource source) { state_->source = std::move(source); }
    // Registers the scheme on the context as secure and CORS-enabled.
    void register_on(WebKitWebContext* context);

  private:
    struct State {
        Backend::AssetSource source;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The asset key an address of the local origin names ("/" names "/index.html"); none for an
// address of another host or a path that does not decode.
std::optional<std::string> asset_key(const Url& url);

}  // namespace shell::gtk
