/*
 * Connects a key handler to a window that leaves full screen on an unmodified F11 or Escape. The
 * handler always returns FALSE, so the key still travels on.
 */
#include "shell/gtk/fullscreen_keys.h"

#include <gtk/gtk.h>

namespace shell::gtk {

namespace {

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    // Any modifier in GTK's default mask, such as Ctrl or Shift, makes the key not plain; lock
    // keys outside that mask do not.
    const bool plain = (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
    if (!plain || (event->keyval != GDK_KEY_F11 && event->keyval != GDK_KEY_Escape)) {
        return FALSE;
    }
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(GTK_WINDOW(widget));
    }
    return FALSE;
}

}  // namespace

void add_fullscreen_keys(GtkWindow* window) {
    // Before the window hands the key to the focused web view.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace shell::gtk
