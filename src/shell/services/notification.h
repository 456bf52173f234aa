#pragma once
#include <atomic>

#include "shell/core/app.h"

namespace shell {

// window.Notification over the platform's notifications; its commands are
// "plugin:notification|<command>".
class NotificationService : public Service {
  public:
    std::string name() const override { return "notification"; }
    bool command(App& app, const std::string& command, InvokeRequest& request) override;
    std::string page_script() const override;

  private:
    // The desktop has no prompt: a request grants, and pages made later start granted.
    std::atomic<bool> granted_{false};
};

}  // namespace shell
