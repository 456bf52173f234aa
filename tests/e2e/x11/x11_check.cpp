// A driver for the end-to-end test of the back end's X11 pieces: reads one JSON request per
// line on standard input, answers one JSON line {"id", "ok", "value" | "error"} on standard
// output, and writes what the pieces report as {"event": ...} lines in between.
//
//   x11_check            with GTK (tray, overlay windows)
//   x11_check --no-gtk   without: only Xlib's default error handler stands behind the desktop

// The shell's headers before Xlib's, whose None and Status macros would hide their names.
#include "shell/core/shortcut.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/single_instance_socket.h"
#include "shell/gtk/x11_connection.h"
#include "shell/gtk/x11_desktop.h"
#include "shell/gtk/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;
using namespace shell;

// Writes one reply or event per line and flushes it. All calls come from the GLib loop's thread.
void emit(const json& line) {
    std::cout << line.dump() << std::endl;
}

// Reports a parsed shortcut's three fields under the same names.
json combination_json(const KeyCombination& c) {
    return {{"modifiers", c.modifiers}, {"key", c.key}, {"id", c.id}};
}

json rect_json(const Rect& r) {
    return {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

// Turns a Result into the reply object, using `convert` to map the value into JSON. on_input adds
// the request id afterwards.
template <class T, class F>
json answer(const Result<T>& result, F&& convert) {
    if (!result) return {{"ok", false}, {"error", result.error().message}};
    return {{"ok", true}, {"value", convert(result.value())}};
}

// Status carries no value, so success answers with a null "value".
json answer(const Status& status) {
    if (!status) return {{"ok", false}, {"error", status.error().message}};
    return {{"ok", true}, {"value", nullptr}};
}

// A failed reply with only a message; on_input still adds the id.
json failure(const std::string& message) {
    return {{"ok", false}, {"error", message}};
}

// "?" is returned only for a value outside the listed kinds.
const char* kind_name(TrayIconEvent::Kind kind) {
    switch (kind) {
        case TrayIconEvent::Kind::Click:
            return "click";
        case TrayIconEvent::Kind::DoubleClick:
            return "double-click";
        case TrayIconEvent::Kind::Enter:
            return "enter";
        case TrayIconEvent::Kind::Move:
            return "move";
        case TrayIconEvent::Kind::Leave:
            return "leave";
    }
    return "?";
}

// "?" is returned only for a button outside the three listed.
const char* button_name(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return "left";
        case MouseButton::Right:
            return "right";
        case MouseButton::Middle:
            return "middle";
    }
    return "?";
}

// Builds a square RGBA image in which every pixel is the same opaque green. A size of 22 gives 22
// * 22 * 4 = 1936 bytes.
Image solid_icon(uint32_t size) {
    Image image{{}, size, size};
    for (uint32_t i = 0; i < size * size; ++i) {
        image.rgba.insert(image.rgba.end(), {0x20, 0xa0, 0x40, 0xff});
    }
    return image;
}

// The SOURCE operator replaces the pixels instead of blending, so with an RGBA visual the window
// becomes half-transparent blue rather than a darker mix. Returning TRUE stops other drawing.
gboolean paint_translucent(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgba(cr, 0.0, 0.0, 1.0, 0.5);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return TRUE;
}

// Only single presses are reported; GDK's double- and triple-press events are skipped. Returning
// TRUE keeps the press from propagating further.
gboolean report_click(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS) {
        emit({{"event", "overlay-click"},
              {"x_root", static_cast<int>(event->x_root)},
              {"y_root", static_cast<int>(event->y_root)},
              {"button", event->button}});
    }
    return TRUE;
}

// Keeps the pieces under test alive between requests. The desktop and the second connection open
// in the constructor. Hotkeys open on the first grab or ungrab, the tray is recreated by each
// "tray" request, and claims are held by identifier until released.
class Driver {
  public:
    // If the second Xlib connection fails to open, other_ stays empty and every op that needs it
    // answers "no second connection".
    explicit Driver(bool with_gtk) : with_gtk_(with_gtk), desktop_(gtk::open_x11_desktop()) {
        auto other = gtk::x11::Connection::open();
        if (other) other_ = std::move(*other);
    }

    // Dispatches on "op". Ops that need no GTK come first, so they also work with --no-gtk. The
    // rest answer a failure when GTK is off. A missing field or a wrong type throws from at() or
    // get(), and on_input turns that into "bad request".
    json handle(const json& request) {
        const std::string op = request.value("op", "");
        if (op == "parse") {
            return answer(parse_shortcut(request.at("accel").get<std::string>()), combination_json);
        }
        // grab and ungrab share one path; the flag picks which call is made.
        if (op == "grab" || op == "ungrab") return grab(op == "grab", request);
        if (op == "other_grab" || op == "other_ungrab")
            return other_grab(op == "other_grab", request);
        if (op == "keycode") return keycode(request);
        if (op == "ping") return {{"ok", true}, {"value", getpid()}};
        if (op == "lock_state") return lock_state();
        if (op == "desktop") return desktop(request);
        if (op == "bare_window") return bare_window(request);
        if (op == "destroy_bare_window") return destroy_bare_window(request);
        if (op == "claim") return claim(request);
        // Dropping the stored handle gives up that claim. An identifier that was never claimed is
        // a no-op that still answers ok.
        if (op == "release_claim") {
            claims_.erase(request.at("identifier").get<std::string>());
            return answer(ok());
        }
        if (!with_gtk_) return failure("no GTK in this driver");
        if (op == "overlay") return overlay(request, GTK_WINDOW_POPUP);
        if (op == "toplevel") return overlay(request, GTK_WINDOW_TOPLEVEL);
        if (op == "tray") return tray(request);
        if (op == "tray_geometry") return tray_geometry();
        if (op == "menu_shown") return menu_shown();
        if (op == "tray_checked") {
            if (!tray_) return failure("no tray");
            return answer(tray_->checked(request.at("item").get<std::string>()),
                          [](bool b) { return json(b); });
        }
        return failure("unknown op " + op);
    }

  private:
    // The hotkeys object opens lazily, with a callback that reports each press and release as a
    // "shortcut" event. If opening fails, hotkeys_ stays empty, so the next grab or ungrab tries
    // again.
    json grab(bool take, const json& request) {
        auto combination = parse_shortcut(request.at("accel").get<std::string>());
        if (!combination) return failure(combination.error().message);
        if (!hotkeys_) {
            auto opened = gtk::X11Hotkeys::open([](const KeyCombination& c, ShortcutState s) {
                emit({{"event", "shortcut"},
                      {"combination", combination_json(c)},
                      {"state", s == ShortcutState::Pressed ? "pressed" : "released"}});
            });
            if (!opened) return failure(opened.error().message);
            hotkeys_ = std::move(*opened);
        }
        return answer(take ? hotkeys_->grab(*combination) : hotkeys_->ungrab(*combination));
    }

    // Another client's raw grab of one keycode and modifier mask.
    json other_grab(bool take, const json& request) {
        if (!other_) return failure("no second connection");
        Display* display = other_->display();
        auto keycode = static_cast<int>(request.at("keycode").get<unsigned>());
        auto modifiers = request.at("modifiers").get<unsigned>();
        // The mark is taken before the request and checked after it, so only an error caused by
        // this grab or ungrab is reported. Both are reported under the name XGrabKey.
        auto since = other_->mark();
        if (take) {
            XGrabKey(display, keycode, modifiers, other_->root(), False, GrabModeAsync,
                     GrabModeAsync);
        } else {
            XUngrabKey(display, keycode, modifiers, other_->root());
        }
        return answer(other_->sync(since, "XGrabKey"));
    }

    json keycode(const json& request) {
        if (!other_) return failure("no second connection");
        KeySym keysym = XStringToKeysym(request.at("keysym").get<std::string>().c_str());
        if (keysym == NoSymbol) return failure("unknown keysym");
        // XKeysymToKeycode gives 0 when no key on the server's keyboard produces the keysym; that
        // 0 is still answered as ok.
        return {{"ok", true}, {"value", XKeysymToKeycode(other_->display(), keysym)}};
    }

    // The keyboard's locked modifiers (CapsLock, NumLock) as the server has them now.
    json lock_state() {
        if (!other_) return failure("no second connection");
        XkbStateRec state{};
        if (XkbGetState(other_->display(), XkbUseCoreKbd, &state) != Success) {
            return failure("XkbGetState");
        }
        // locked_mods is the server's modifier bit mask, sent as a plain number.
        return {{"ok", true}, {"value", state.locked_mods}};
    }

    // A plain mapped window of another connection, without _NET_WM_PID.
    json bare_window(const json& request) {
        if (!other_) return failure("no second connection");
        Display* display = other_->display();
        XSetWindowAttributes attributes{};
        // The window is not override-redirect unless the request asks for it. Its position and
        // size are fixed at 120x80 at (50, 60).
        attributes.override_redirect = request.value("override_redirect", false);
        ::Window window =
            XCreateWindow(display, other_->root(), 50, 60, 120, 80, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect, &attributes);
        if (request.value("map", true)) XMapWindow(display, window);
        // The sync makes the server create, and if asked map, the window before its id is sent
        // back.
        XSync(display, False);
        return {{"ok", true}, {"value", window}};
    }

    json destroy_bare_window(const json& request) {
        if (!other_) return failure("no second connection");
        XDestroyWindow(other_->display(), request.at("window").get<::Window>());
        // The sync makes the window gone on the server before the reply is sent.
        XSync(other_->display(), False);
        return answer(ok());
    }

    // Routes one Desktop call named by "call". "window" defaults to 0 when absent, and each result
    // is shaped by the converters above.
    json desktop(const json& request) {
        const std::string call = request.at("call").get<std::string>();
        auto window = request.value<NativeWindow>("window", 0);
        auto& d = *desktop_;
        auto as_bool = [](bool b) { return json(b); };
        if (call == "foreground") {
            auto w = d.foreground();
            // No foreground window is answered as null rather than as an error.
            return {{"ok", true}, {"value", w ? json(*w) : json(nullptr)}};
        }
        if (call == "process_id")
            return answer(d.process_id(window), [](uint32_t p) { return json(p); });
        if (call == "process_image") {
            return answer(d.process_image(request.at("pid").get<uint32_t>()),
                          [](const std::string& s) { return json(s); });
        }
        if (call == "client_rect_on_screen")
            return answer(d.client_rect_on_screen(window), rect_json);
        if (call == "frame_rect") return answer(d.frame_rect(window), rect_json);
        if (call == "is_visible") return answer(d.is_visible(window), as_bool);
        if (call == "is_minimized") return answer(d.is_minimized(window), as_bool);
        if (call == "nearest_monitor") return answer(d.nearest_monitor(window), rect_json);
        if (call == "place_topmost") {
            std::optional<Rect> rect;
            if (request.contains("rect")) {
                const auto& r = request["rect"];
                // Without "rect", place_topmost receives an empty optional.
                rect = Rect{r.at("left"), r.at("top"), r.at("right"), r.at("bottom")};
            }
            return answer(d.place_topmost(window, rect));
        }
        if (call == "show_no_activate") return answer(d.show_no_activate(window));
        if (call == "hide") return answer(d.hide(window));
        if (call == "set_overlay_style") return answer(d.set_overlay_style(window));
        if (call == "set_click_through") {
            return answer(d.set_click_through(window, request.at("on").get<bool>()));
        }
        if (call == "set_foreground") return answer(d.set_foreground(window));
        return failure("unknown desktop call " + call);
    }

    // A GTK window as the back end makes the overlay: RGBA visual, realized, styled, shown.
    json overlay(const json& request, GtkWindowType type) {
        GtkWidget* window = gtk_window_new(type);
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window, "draw", G_CALLBACK(paint_translucent), nullptr);
        g_signal_connect(window, "button-press-event", G_CALLBACK(report_click), nullptr);
        // Defaults to a 200x150 window at (0, 0).
        int x = request.value("x", 0), y = request.value("y", 0);
        int width = request.value("width", 200), height = request.value("height", 150);
        gtk_window_move(GTK_WINDOW(window), x, y);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        // Realizing creates the X window without mapping it, so its id exists and the style can be
        // applied before it is shown.
        gtk_widget_realize(window);
        auto xid = static_cast<NativeWindow>(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
        // Styling is on unless "style" is false. place_topmost gets the same rectangle the window
        // was given: x = 10, y = 20, 200x150 becomes {10, 20, 210, 170}.
        if (request.value("style", true)) {
            if (auto status = desktop_->set_overlay_style(xid); !status) return answer(status);
            if (auto status = desktop_->place_topmost(xid, Rect{x, y, x + width, y + height});
                !status) {
                return answer(status);
            }
        }
        if (request.value("show", true)) gtk_widget_show(window);
        // The sync makes the server see the map and style before the id is sent back.
        gdk_display_sync(gdk_display_get_default());
        return {{"ok", true}, {"value", xid}};
    }

    // Creates a tray with a fixed 22-pixel icon and a four-entry menu. Menu picks and icon events
    // arrive later as "tray-menu" and "tray-icon" lines.
    json tray(const json& request) {
        TrayOptions options;
        options.id = "check";
        options.icon = solid_icon(22);
        options.tooltip = "X11 check";
        options.menu_on_left_click = request.value("menu_on_left_click", false);
        options.menu = {
            {MenuEntry::Kind::Item, "open", "Open", false},
            {MenuEntry::Kind::Check, "toggle", "Toggle", true},
            {MenuEntry::Kind::Separator, "", "", false},
            {MenuEntry::Kind::Item, "quit", "Quit", false},
        };
        options.on_menu = [](const std::string& id) { emit({{"event", "tray-menu"}, {"id", id}}); };
        options.on_icon = [](const TrayIconEvent& e) {
            emit({{"event", "tray-icon"},
                  {"kind", kind_name(e.kind)},
                  {"button", button_name(e.button)},
                  {"state", e.state == ButtonState::Down ? "down" : "up"}});
        };
        // The previous tray is destroyed before the new one is created, so the two never exist at
        // once under the id "check".
        tray_.reset();
        auto made = gtk::GtkTray::create(std::move(options));
        if (!made) return failure(made.error().message);
        tray_ = std::move(*made);
        return answer(ok());
    }

    // Where the tray host shows our icon: the status icon's plug, the one plug of this process.
    json tray_geometry() {
        // Answers with the root-window origin and size of the first mapped GtkPlug among this
        // process's toplevels, or null when none is mapped.
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l; l = l->next) {
            if (GTK_IS_PLUG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(l->data));
                int x = 0, y = 0;
                gdk_window_get_origin(gdk, &x, &y);
                // The list is freed on both the early return and the fall-through.
                g_list_free(toplevels);
                return {{"ok", true},
                        {"value",
                         {{"x", x},
                          {"y", y},
                          {"width", gdk_window_get_width(gdk)},
                          {"height", gdk_window_get_height(gdk)}}}};
            }
        }
        g_list_free(toplevels);
        return {{"ok", true}, {"value", nullptr}};
    }

    // A menu of ours popped up: a mapped popup window holding a menu.
    json menu_shown() {
        bool shown = false;
        // Scans every toplevel and answers true if any of them is a mapped popup whose child is a
        // GtkMenu.
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l; l = l->next) {
            auto* window = GTK_WINDOW(l->data);
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
            if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
                gtk_widget_get_mapped(GTK_WIDGET(window)) && child && GTK_IS_MENU(child)) {
                shown = true;
            }
        }
        g_list_free(toplevels);
        return {{"ok", true}, {"value", shown}};
    }

    // The first claimant gets a handle, which is kept in claims_, and the answer is true. A null
    // handle answers false. "args" and "cwd" default to an empty list and "/". Arguments handed
    // over from other processes are reported as "handover" events.
    json claim(const json& request) {
        auto identifier = request.at("identifier").get<std::string>();
        auto args = request.value("args", std::vector<std::string>{});
        auto cwd = request.value("cwd", std::string("/"));
        auto claimed = gtk::claim_single_instance(
            identifier, args, cwd, [](std::vector<std::string> handed, std::string dir) {
                emit({{"event", "handover"}, {"args", handed}, {"cwd", dir}});
            });
        if (!claimed) return failure(claimed.error().message);
        bool first = *claimed != nullptr;
        if (first) claims_[identifier] = *claimed;
        return {{"ok", true}, {"value", first}};
    }

    bool with_gtk_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<gtk::x11::Connection> other_;
    std::unique_ptr<gtk::X11Hotkeys> hotkeys_;
    std::unique_ptr<gtk::GtkTray> tray_;
    // Claims are held as type-erased shared pointers; keeping one here keeps that claim alive
    // until release_claim erases it.
    std::map<std::string, std::shared_ptr<void>> claims_;
};

// Shared between main and on_input. `pending` holds the bytes after the last newline read so far.
struct Input {
    Driver* driver;
    GMainLoop* loop;
    std::string pending;
};

// Reads up to 4096 bytes and handles each complete line; the partial tail waits in `pending`. The
// input "a\nb" handles "a" and keeps "b". End of input or a read error stops the main loop.
gboolean on_input(gint fd, GIOCondition, gpointer data) {
    auto* input = static_cast<Input*>(data);
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
        g_main_loop_quit(input->loop);
        return G_SOURCE_REMOVE;
    }
    input->pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = input->pending.find('\n')) != std::string::npos) {
        std::string line = input->pending.substr(0, end);
        input->pending.erase(0, end + 1);
        // Parsing without exceptions. An unreadable line gets a failure reply with no id.
        json request = json::parse(line, nullptr, false);
        if (request.is_discarded()) {
            emit({{"ok", false}, {"error", "unreadable request"}});
            continue;
        }
        json reply;
        try {
            // Exceptions thrown by a handler become a failed reply instead of ending the loop.
            reply = input->driver->handle(request);
        } catch (const std::exception& e) {
            reply = failure(std::string("bad request: ") + e.what());
        }
        // The request's id is copied onto the reply after the handler runs, or 0 when the request
        // has none.
        reply["id"] = request.value("id", 0);
        emit(reply);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // GTK is on unless the first argument is exactly --no-gtk.
    bool with_gtk = !(argc > 1 && std::string(argv[1]) == "--no-gtk");
    // XInitThreads runs before any other Xlib call, as Xlib requires.
    XInitThreads();
    if (with_gtk) gtk_init(&argc, &argv);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        // The driver and input live in this block, so they are destroyed after the loop stops and
        // before the loop is freed.
        Driver driver(with_gtk);
        Input input{&driver, loop, {}};
        // G_IO_HUP is included so a closed stdin also wakes on_input, whose read then returns 0
        // and ends the loop.
        g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input,
                      &input);
        // "ready" is written only after the stdin watch is in place.
        emit({{"event", "ready"}, {"pid", getpid()}});
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    return 0;
}
