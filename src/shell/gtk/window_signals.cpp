/*
 * Turns GTK's window signals into the shell's window events. Each handler gets a Target holding
 * the shared state and the window's label. It finds the record again by that label, so a window
 * forgotten in the meantime is ignored, and it does its work inside run_guarded. Sizes and
 * positions are reported in physical pixels: GTK's logical values times the window's integer
 * scale. The configure handler keeps the last size and position in the record, so it emits only
 * what changed.
 */
#include "shell/gtk/window_signals.h"

#include <gdk/gdkx.h>
#undef Status

namespace shell::gtk {

namespace {

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, Target* target) {
    run_guarded([&] {
        auto* self = target->state;
        auto* record = self->records.find_window(target->label);
        if (!record) return;
        const int scale = scale_of(*record);
        // Logical sizes are scaled and clamped at zero before the unsigned cast; 800 wide at scale
        // 2 gives 1600.
        const PhysicalSize size{uint32_t(std::max(0, event->width * scale)),
                                uint32_t(std::max(0, event->height * scale))};
        int x = 0, y = 0;
        // The position is asked of GTK, since a configure event's x and y need not be the window's
        // position.
        gtk_window_get_position(record->window, &x, &y);
        const PhysicalPosition position{x * scale, y * scale};
        // emit may run code that removes the record, so the label is copied and the window is
        // looked up again before the second event.
        const std::string label = record->label;
        const bool resized = record->size != size;
        const bool moved = record->position != position;
        record->size = size;
        record->position = position;
        if (resized) self->emit(label, event::Resized{size});
        if (moved && self->records.find_window(label)) self->emit(label, event::Moved{position});
    });
    return FALSE;
}

void on_scale(GObject*, GParamSpec*, Target* target) {
    run_guarded([&] {
        auto* self = target->state;
        auto* record = self->records.find_window(target->label);
        if (!record) return;
        const int scale = scale_of(*record);
        int width = 0, height = 0;
        gtk_window_get_size(record->window, &width, &height);
        self->emit(target->label, event::ScaleFactorChanged{
                                      double(scale), PhysicalSize{uint32_t(width * scale),
                                                                  uint32_t(height * scale)}});
    });
}

gboolean on_delete(GtkWidget*, GdkEvent*, Target* target) {
    bool refused = false;
    run_guarded([&] {
        WindowEvent event = event::CloseRequested{};
        target->state->emit(target->label, event);
        // Handlers receive the event by reference and may set refused on it; returning TRUE keeps
        // GTK from destroying the window.
        refused = std::get<event::CloseRequested>(event).refused;
    });
    return refused;
}

void on_destroy(GtkWidget* widget, Target* target) {
    // The X11 id is dropped from own_windows first, outside run_guarded, whether or not the record
    // still exists.
    if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && GDK_IS_X11_WINDOW(gdk)) {
        target->state->own_windows->remove(NativeWindow(gdk_x11_window_get_xid(gdk)));
    }
    run_guarded([&] {
        auto* self = target->state;
        // Destroyed is emitted only for a window still recorded, so it can go out at most once per
        // record.
        if (!self->records.find_window(target->label)) return;
        self->records.forget_window(target->label);
        self->emit(target->label, event::Destroyed{});
    });
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, Target* target) {
    // One handler serves focus-in and focus-out; the event's in field tells them apart.
    run_guarded([&] { target->state->emit(target->label, event::Focused{event->in != 0}); });
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, Target* target) {
    if (auto* record = target->state->records.find_window(target->label)) {
        // Kept from what the window manager says, so that set_focus can leave a minimized window
        // alone.
        record->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    return FALSE;
}

gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    // SOURCE replaces the pixels with transparent ones instead of blending over them. Returning
    // FALSE lets the children draw on top.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

}  // namespace

void connect_window_signals(BackendState& state, WindowRecord& record) {
    gpointer window = record.window;
    connect(state, window, "configure-event", on_configure, record.label);
    connect(state, window, "notify::scale-factor", on_scale, record.label);
    connect(state, window, "delete-event", on_delete, record.label);
    connect(state, window, "destroy", on_destroy, record.label);
    connect(state, window, "focus-in-event", on_focus, record.label);
    connect(state, window, "focus-out-event", on_focus, record.label);
    connect(state, window, "window-state-event", on_window_state, record.label);
}

void paint_clear(GtkWidget* widget) {
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw_clear), nullptr);
}

}  // namespace shell::gtk
