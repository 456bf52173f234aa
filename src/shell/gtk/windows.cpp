/*
 * Creates top-level windows and acts on them. create checks the labels and builds the GtkWindow
 * from its options. It fills the window with a single web view from webviews::make, or with an
 * empty layout for child views. It then records the window, connects its signals, realizes it and
 * registers its X11 id. Last, it starts the view's load, or for a popup waits for WebKit to say it
 * is ready. The other functions convert between the shell's physical units and GTK's logical ones
 * by the window's integer scale.
 */
#include "shell/gtk/windows.h"

#include <gdk/gdkx.h>
#undef Status

#include <cmath>

#include "shell/gtk/fullscreen_keys.h"
#include "shell/gtk/webviews.h"
#include "shell/gtk/window_signals.h"

namespace shell::gtk::windows {

int to_logical(int32_t physical, int scale) {
    // Rounds to the nearest whole pixel: 301 physical at scale 2 is 150.5, which gives 151. scale
    // must not be zero.
    return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

Status create(BackendState& state, const WindowOptions& options,
              const std::optional<WebViewOptions>& webview) {
    if (options.label.empty()) return fail("a window needs a label");
    if (state.records.find_window(options.label))
        return fail("a window labelled " + options.label + " exists");
    // All labels are checked before any widget exists, so a refusal leaves nothing to undo.
    if (webview && state.records.find_webview(webview->label)) {
        return fail("a webview labelled " + webview->label + " exists");
    }

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    auto record = std::make_unique<WindowRecord>();
    record->label = options.label;
    record->window = window;

    gtk_window_set_title(window, options.title.c_str());
    if (options.inner_size) {
        // Each side is at least 1. A width of 0.4 rounds to 0 and becomes 1.
        gtk_window_set_default_size(window, std::max(1L, std::lround(options.inner_size->width)),
                                    std::max(1L, std::lround(options.inner_size->height)));
    }
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_resizable(window, options.resizable);
    // The fullscreen keys are added only to windows the user may resize.
    if (options.resizable) add_fullscreen_keys(window);
    gtk_window_set_focus_on_map(window, options.focused);
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    // skip_taskbar keeps the window out of the pager as well.
    gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
    if (options.transparent) {
        // The screen may have no RGBA visual. The window then keeps its default visual, but its
        // background is still cleared before each draw.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
        paint_clear(widget);
    }
    if (options.icon && options.icon->width && options.icon->height &&
        options.icon->rgba.size() >= size_t(options.icon->width) * options.icon->height * 4) {
        GBytesPtr bytes(g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size()));
        auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(options.icon->width),
            int(options.icon->height), int(options.icon->width) * 4));
        gtk_window_set_icon(window, pixbuf.get());
    }
    // centered wins when a position is given as well.
    if (options.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (options.position) {
        gtk_window_move(window, int(std::lround(options.position->x)),
                        int(std::lround(options.position->y)));
    }

    GtkWidget* child = nullptr;
    bool related = false;
    if (webview) {
        auto view = webviews::make(state, options.label, *webview, true);
        if (!view) {
            // The record has not been added yet; it is freed on return along with the destroyed
            // widget.
            gtk_widget_destroy(widget);
            return view.error();
        }
        child = GTK_WIDGET(*view);
        // A view with an opener is a popup; WebKit loads it, and it stays hidden until WebKit says
        // it is ready.
        related = webview->opener.has_value();
        record->webviews.push_back(webview->label);
    } else {
        child = gtk_layout_new(nullptr, nullptr);
        record->layout = GTK_LAYOUT(child);
    }
    // A child's size request is the window's minimum size: it carries the minimum inner size.
    if (options.min_inner_size) {
        // Rounded to whole logical pixels: 320.6 becomes 321. This is also what min_inner_size
        // reports. Without a minimum, min_size stays at its default.
        record->min_size = {std::round(options.min_inner_size->width),
                            std::round(options.min_inner_size->height)};
        gtk_widget_set_size_request(child, int(record->min_size.width),
                                    int(record->min_size.height));
    }
    // The layout must also paint its own background, so that the cleared window shows through it.
    if (options.transparent && record->layout) gtk_widget_set_app_paintable(child, TRUE);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show(child);

    // The record must be in the map first: the signals find it again there by label.
    connect_window_signals(state, state.records.add(std::move(record)));
    // Realized at once: the native handle and a close must work on a window never shown.
    gtk_widget_realize(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && GDK_IS_X11_WINDOW(gdk)) {
        state.own_windows->add(NativeWindow(gdk_x11_window_get_xid(gdk)), window);
    }

    if (webview) {
        // make recorded the view under this label, so it is found here.
        auto* own = state.records.find_webview(webview->label);
        if (related) {
            // WebKit loads the opener's request itself; it is shown once WebKit says so.
            own->show_when_ready = options.visible;
        } else {
            webkit_web_view_load_uri(own->view, webview->url.href().c_str());
        }
    }
    // A popup is not shown here, even when visible is asked; WebKit's ready signal shows it
    // through show_when_ready.
    if (options.visible && !related) gtk_widget_show(widget);
    if (webview && webview->focused) gtk_widget_grab_focus(child);
    return ok();
}

Result<PhysicalSize> inner_size(WindowRecord& record) {
    int width = 0, height = 0;
    gtk_window_get_size(record.window, &width, &height);
    const int scale = scale_of(record);
    // GTK's logical size times the scale, clamped at zero for the unsigned cast.
    return PhysicalSize{uint32_t(std::max(0, width * scale)),
                        uint32_t(std::max(0, height * scale))};
}

Result<PhysicalSize> min_inner_size(WindowRecord& record) {
    const int scale = scale_of(record);
    // The stored logical minimum times the current scale, so it follows scale changes. It is zero
    // when no minimum was set.
    return PhysicalSize{uint32_t(record.min_size.width * scale),
                        uint32_t(record.min_size.height * scale)};
}

Result<PhysicalPosition> outer_position(WindowRecord& record) {
    int x = 0, y = 0;
    gtk_window_get_position(record.window, &x, &y);
    const int scale = scale_of(record);
    return PhysicalPosition{x * scale, y * scale};
}

Result<double> scale_factor(WindowRecord& record) {
    return double(scale_of(record));
}

Result<bool> is_maximized(WindowRecord& record) {
    return bool(gtk_window_is_maximized(record.window));
}

Result<bool> is_visible(WindowRecord& record) {
    return bool(gtk_widget_get_visible(GTK_WIDGET(record.window)));
}

Result<bool> is_fullscreen(WindowRecord& record) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window));
    // A window not yet realized has no GdkWindow and counts as not fullscreen.
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Status set_inner_size(WindowRecord& record, PhysicalSize size) {
    const int scale = scale_of(record);
    // Physical to logical, never below 1. 1 physical pixel at scale 2 rounds to 1.
    gtk_window_resize(record.window, std::max(1, to_logical(int32_t(size.width), scale)),
                      std::max(1, to_logical(int32_t(size.height), scale)));
    return ok();
}

Status set_outer_position(WindowRecord& record, PhysicalPosition position) {
    const int scale = scale_of(record);
    gtk_window_move(record.window, to_logical(position.x, scale), to_logical(position.y, scale));
    return ok();
}

Status set_maximized(WindowRecord& record, bool maximized) {
    if (maximized) {
        gtk_window_maximize(record.window);
    } else {
        gtk_window_unmaximize(record.window);
    }
    return ok();
}

Status set_fullscreen(WindowRecord& record, bool fullscreen) {
    if (fullscreen) {
        gtk_window_fullscreen(record.window);
    } else {
        gtk_window_unfullscreen(record.window);
    }
    return ok();
}

Status minimize(WindowRecord& record) {
    gtk_window_iconify(record.window);
    return ok();
}

Status unminimize(WindowRecord& record) {
    gtk_window_deiconify(record.window);
    // Cleared at once, before the window manager reports the change, so a set_focus right after is
    // not skipped.
    record.iconified = false;
    return ok();
}

Status show(WindowRecord& record) {
    gtk_widget_show(GTK_WIDGET(record.window));
    return ok();
}

Status hide(WindowRecord& record) {
    gtk_widget_hide(GTK_WIDGET(record.window));
    return ok();
}

Status set_focus(WindowRecord& record) {
    GtkWidget* widget = GTK_WIDGET(record.window);
    // Focus never shows or unminimizes a window (gtk_window_present would do both).
    if (!gtk_widget_get_visible(widget) || record.iconified) return ok();
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A window never realized has nothing to raise or focus.
    if (!gdk) return ok();
    gdk_window_raise(gdk);
    // A real timestamp: a window manager ignores an activation request with none.
    gdk_window_focus(gdk, gdk_x11_get_server_time(gdk));
    return ok();
}

Status close(BackendState& state, WindowRecord& record) {
    // The work is posted to the loop and runs later. By then the record may be gone, so only the
    // label is captured and the window is looked up again. Like delete-event, handlers may refuse
    // the close, and it is checked again that the window is still recorded before destroying it.
    state.loop.post([&state, label = record.label] {
        auto* record = state.records.find_window(label);
        if (!record) return;
        GtkWidget* window = GTK_WIDGET(record->window);
        WindowEvent event = event::CloseRequested{};
        state.emit(label, event);
        if (std::get<event::CloseRequested>(event).refused) return;
        if (state.records.find_window(label)) gtk_widget_destroy(window);
    });
    return ok();
}

Status start_dragging(WindowRecord& record) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(record.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return fail("no pointer");
    GdkModifierType mask{};
    int x = 0, y = 0;
    // The pointer's position on the root window, in logical pixels, is where the move drag starts.
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &mask);
    // The press that asked may be over by now; a move begun then would wait for the next click.
    if (!(mask & GDK_BUTTON1_MASK)) return ok();
    // Button 1 matches the mask checked above.
    gtk_window_begin_move_drag(record.window, 1, x, y, GDK_CURRENT_TIME);
    return ok();
}

Result<NativeWindow> native_window(WindowRecord& record) {
    GtkWidget* widget = GTK_WIDGET(record.window);
    // Realizing makes a GdkWindow even for a window never shown, so the handle exists. Off X11
    // there is no id to return, and the call fails.
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return fail("window " + record.label + " has no X11 window");
    return NativeWindow(gdk_x11_window_get_xid(gdk));
}

}  // namespace shell::gtk::windows
