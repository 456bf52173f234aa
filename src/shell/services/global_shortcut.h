#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/shortcut.h"

namespace shell {

// System-wide hot keys. Register and unregister may be called from any thread; the handler
// runs on the main thread for presses and releases of registered combinations only.
class GlobalShortcut : public Service {
  public:
    using Handler =
        std::function<void(App& app, const KeyCombination& combination, ShortcutState state)>;
    explicit GlobalShortcut(Handler handler) : handler_(std::move(handler)) {}
    std::string name() const override { return "global-shortcut"; }
    Status init(App& app) override;

    Status register_shortcut(const KeyCombination& combination);
    Status unregister_shortcut(const KeyCombination& combination);
    bool is_registered(const KeyCombination& combination) const;
    void dispatch(App& app, const KeyCombination& combination, ShortcutState state);

  private:
    // The application owns this service: a strong handle here would keep it alive for ever.
    std::optional<WeakApp> app_;
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<KeyCombination> registered_;
};

}  // namespace shell
