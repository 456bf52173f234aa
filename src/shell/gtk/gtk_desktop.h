#pragma once
// The desktop layer for this process's own GTK windows. GTK keeps its own idea of a window's
// map state, size and input shape and restores it over whatever another X connection changed,
// so the actions on our own windows are carried out by GTK on the main thread; queries and
// other programs' windows stay with the X11 desktop.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/core/backend.h"
#include "shell/core/desktop.h"

namespace shell::gtk {

// The back end's windows by X window id. add/remove/find on the main thread; owns and run from
// any thread.
class OwnWindows : public std::enable_shared_from_this<OwnWindows> {
  public:
    using Post = std::function<bool(Task)>;
    // Made on the main thread; post queues a task there.
    explicit OwnWindows(Post post)
        : post_(std::move(post)), main_thread_(std::this_thread::get_id()) {}

    void add(NativeWindow id, GtkWindow* window);
    void remove(NativeWindow id);
    bool owns(NativeWindow id) const;
    // The back end is going away: later actions fail.
    void close();

    using Action = std::function<Status(GtkWindow*)>;
    // At once on the main thread (with its answer), else queued there (ok once queued).
    Status run(NativeWindow id, Action action);

  private:
    GtkWindow* find(NativeWindow id) const;

    mutable std::mutex mutex_;
    std::map<NativeWindow, GtkWindow*> windows_;
    Post post_;  // none once closed
    std::thread::id main_thread_;
};

// Our own windows through GTK, everything else through x11.
std::unique_ptr<Desktop> gtk_desktop(std::unique_ptr<Desktop> x11, std::shared_ptr<OwnWindows> own);

}  // namespace shell::gtk
