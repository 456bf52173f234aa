#pragma once
#include <functional>
#include <memory>

#include "shell/core/result.h"
#include "shell/core/shortcut.h"

namespace shell::gtk {

// Global shortcuts as raw key grabs on the root window, on an X connection of its own that
// the GLib main loop watches; events arrive on the main thread.
class X11Hotkeys {
  public:
    using OnEvent = std::function<void(const KeyCombination& combination, ShortcutState state)>;
    static Result<std::unique_ptr<X11Hotkeys>> open(OnEvent on_event);
    virtual ~X11Hotkeys() = default;
    virtual Status grab(const KeyCombination& combination) = 0;
    virtual Status ungrab(const KeyCombination& combination) = 0;
};

}  // namespace shell::gtk
