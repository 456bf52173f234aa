#pragma once
#include <memory>
#include <string>

#include "shell/core/result.h"
#include "shell/core/tray.h"

namespace shell::gtk {

// A tray icon (GtkStatusIcon over XEmbed) with its menu; lives until destroyed.
class GtkTray {
  public:
    static Result<std::unique_ptr<GtkTray>> create(TrayOptions options);
    virtual ~GtkTray() = default;
    virtual Result<bool> checked(const std::string& item) const = 0;
};

}  // namespace shell::gtk
