#include "shell/gtk/monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

#include <optional>

#include "shell/gtk/x11_connection.h"

namespace shell::gtk {

namespace {

// A root window property of 32-bit cardinals; empty when it is not there.
std::vector<long> root_cardinals(Display* x, const char* name, long count) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, count, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data);
    x11::XPtr<unsigned char> owned(data);
    if (status != Success || type != XA_CARDINAL || format != 32 || !data) return {};
    const auto* values = reinterpret_cast<const long*>(data);
    return std::vector<long>(values, values + items);
}

// The work area of the current desktop as the window manager publishes it, in X pixels. Read
// here rather than through GDK, which gives it to one monitor only and drops it while any
// window is full screen there.
std::optional<Rect> desktop_work_area(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const auto current = root_cardinals(x, "_NET_CURRENT_DESKTOP", 1);
    const long desktop = current.empty() ? 0 : current[0];
    if (desktop < 0 || desktop > 1024) return std::nullopt;
    const auto areas = root_cardinals(x, "_NET_WORKAREA", 4 * (desktop + 1));
    if (areas.size() < size_t(4 * (desktop + 1))) return std::nullopt;
    const long* a = &areas[size_t(4 * desktop)];
    if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
    return Rect{int32_t(a[0]), int32_t(a[1]), int32_t(a[0] + a[2]), int32_t(a[1] + a[3])};
}

}  // namespace

std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const auto work = desktop_work_area(display);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        const Rect bounds{area.x * scale, area.y * scale, (area.x + area.width) * scale,
                          (area.y + area.height) * scale};
        Monitor m{bounds, bounds};
        if (auto cut = work ? intersect(bounds, *work) : std::nullopt) m.work_area = *cut;
        out.push_back(m);
    }
    return out;
}

}  // namespace shell::gtk
