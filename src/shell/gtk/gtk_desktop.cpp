#include "shell/gtk/gtk_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib's macro would hide the shell's type.
#undef Status

#include <cmath>

#include "shell/gtk/x11_desktop.h"

namespace shell::gtk {

// ------------------------------------------------------------------------------ registry

void OwnWindows::add(NativeWindow id, GtkWindow* window) {
    std::lock_guard lock(mutex_);
    windows_[id] = window;
}

void OwnWindows::remove(NativeWindow id) {
    std::lock_guard lock(mutex_);
    windows_.erase(id);
}

bool OwnWindows::owns(NativeWindow id) const {
    std::lock_guard lock(mutex_);
    return windows_.count(id) != 0;
}

void OwnWindows::close() {
    std::lock_guard lock(mutex_);
    windows_.clear();
    post_ = nullptr;
}

GtkWindow* OwnWindows::find(NativeWindow id) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
}

Status OwnWindows::run(NativeWindow id, Action action) {
    if (std::this_thread::get_id() == main_thread_) {
        auto* window = find(id);
        return window ? action(window) : fail("not one of this process's windows");
    }
    std::lock_guard lock(mutex_);
    if (!windows_.count(id)) return fail("not one of this process's windows");
    // Queued under the lock, so never after close. The window may be gone when it runs.
    bool queued = post_ && post_([self = shared_from_this(), id, action = std::move(action)] {
                      if (auto* window = self->find(id)) (void)action(window);
                  });
    return queued ? ok() : fail("the event loop has ended");
}

namespace {

// ------------------------------------------------------------------------------ GTK actions

constexpr const char* kOverlayKey = "shell-overlay";

Display* xdisplay_of(GdkWindow* gdk) {
    return GDK_WINDOW_XDISPLAY(gdk);
}

Status set_click_through(GtkWindow* window, bool click_through) {
    // GTK keeps a widget's input shape and applies it again whenever the window is made or
    // mapped anew; the server never lets a pointer event through an empty input shape to the
    // window's descendants (WebKit's native children included).
    std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)> empty(
        click_through ? cairo_region_create() : nullptr, cairo_region_destroy);
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), empty.get());
    return ok();
}

// The window manager gives an override-redirect window no focus: the overlay takes it itself.
Status take_input_focus(GtkWindow* window, guint32 time) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return fail("the overlay has no native window");
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(xdisplay_of(gdk), GDK_WINDOW_XID(gdk), RevertToParent, time);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        return fail("the overlay cannot take the focus");
    }
    return ok();
}

// A press reaches the overlay only while it takes input (edit mode: its input shape is whole
// again), and then, as a click on any window would, it brings the keyboard along.
gboolean on_overlay_press(GtkWidget*, GdkEventButton* event, GtkWindow* window) {
    if (event->type == GDK_BUTTON_PRESS) (void)take_input_focus(window, event->time);
    return FALSE;
}

Status set_overlay_style(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return fail("set_overlay_style: the window has no native window");
    // The window manager decides about a window when it is mapped.
    if (gtk_widget_get_mapped(widget)) return fail("set_overlay_style: the window is mapped");
    gdk_window_set_override_redirect(gdk, TRUE);
    // No window manager reads its size hints now; a fixed size would pin it to its request.
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_focus_on_map(window, FALSE);
    g_object_set_data(G_OBJECT(window), kOverlayKey, GINT_TO_POINTER(1));
    // The web view inside gets the press first and keeps it: listen there, ahead of WebKit.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) {
        g_signal_connect(child, "button-press-event", G_CALLBACK(on_overlay_press), window);
    }
    // Every connection recognises the overlay by its marker.
    Display* display = xdisplay_of(gdk);
    long one = 1;
    XChangeProperty(display, GDK_WINDOW_XID(gdk), XInternAtom(display, kOverlayMarker, False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
    return ok();
}

Status place_topmost(GtkWindow* window, std::optional<Rect> rect) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (rect) {
        if (rect->width() < 1 || rect->height() < 1) return fail("empty rectangle");
        const double scale = gtk_widget_get_scale_factor(widget);
        auto logical = [scale](int32_t v) { return static_cast<int>(std::lround(v / scale)); };
        gtk_window_move(window, logical(rect->left), logical(rect->top));
        gtk_window_resize(window, std::max(1, logical(rect->width())),
                          std::max(1, logical(rect->height())));
    }
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_raise(gdk);
    return ok();
}

Status show_no_activate(GtkWindow* window) {
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_widget_show(GTK_WIDGET(window));
    return ok();
}

Status hide(GtkWindow* window) {
    gtk_widget_hide(GTK_WIDGET(window));
    return ok();
}

Status set_foreground(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return fail("set_foreground: the window has no native window");
    // A real timestamp: a window manager ignores a request with none.
    const guint32 time = gdk_x11_get_server_time(gdk);
    if (!g_object_get_data(G_OBJECT(window), kOverlayKey)) {
        gtk_window_present_with_time(window, time);
        return ok();
    }
    gdk_window_raise(gdk);
    return take_input_focus(window, time);
}

// ------------------------------------------------------------------------------ the desktop

// Queries, and every call on another program's window, go to the X connection as they are.
class GtkDesktop final : public ForwardingDesktop {
  public:
    GtkDesktop(std::unique_ptr<Desktop> x11, std::shared_ptr<OwnWindows> own)
        : ForwardingDesktop(std::move(x11)), x11_(&target()), own_(std::move(own)) {}

    Status place_topmost(NativeWindow w, std::optional<Rect> rect) override {
        if (!own_->owns(w)) return x11_->place_topmost(w, rect);
        return own_->run(w, [rect](GtkWindow* window) { return gtk::place_topmost(window, rect); });
    }
    Status show_no_activate(NativeWindow w) override {
        if (!own_->owns(w)) return x11_->show_no_activate(w);
        return own_->run(w, gtk::show_no_activate);
    }
    Status hide(NativeWindow w) override {
        if (!own_->owns(w)) return x11_->hide(w);
        return own_->run(w, gtk::hide);
    }
    Status set_overlay_style(NativeWindow w) override {
        if (!own_->owns(w)) return x11_->set_overlay_style(w);
        return own_->run(w, gtk::set_overlay_style);
    }
    Status set_click_through(NativeWindow w, bool click_through) override {
        if (!own_->owns(w)) return x11_->set_click_through(w, click_through);
        return own_->run(w, [click_through](GtkWindow* window) {
            return gtk::set_click_through(window, click_through);
        });
    }
    Status set_foreground(NativeWindow w) override {
        if (!own_->owns(w)) return x11_->set_foreground(w);
        return own_->run(w, gtk::set_foreground);
    }

  private:
    Desktop* x11_;
    std::shared_ptr<OwnWindows> own_;
};

}  // namespace

std::unique_ptr<Desktop> gtk_desktop(std::unique_ptr<Desktop> x11,
                                     std::shared_ptr<OwnWindows> own) {
    return std::make_unique<GtkDesktop>(std::move(x11), std::move(own));
}

}  // namespace shell::gtk
