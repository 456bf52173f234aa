// The standard headers first: Xlibint.h defines min and max.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef Status
#undef min
#undef max

#include "shell/gtk/x11_connection.h"

namespace shell::gtk::x11 {

namespace {

// Marks our entry on the display's extension data list; the log itself belongs to the
// Connection, so there is nothing to free.
int keep_private(XExtData*) {
    return 0;
}

// Finds the Connection that hook_errors registered for this display by walking the display's
// extension data list; the entry is recognised by its free_private being keep_private. Returns
// null for a display no Connection hooked.
Connection* owner_of(Display* display) {
    XEDataObject object;
    object.display = display;
    for (XExtData* data = *XEHeadOfExtensionList(object); data; data = data->next) {
        if (data->free_private == keep_private) {
            return reinterpret_cast<Connection*>(data->private_data);
        }
    }
    return nullptr;
}

// Runs inside Xlib with the display locked: only records. False keeps the error from the
// process-wide handler.
Bool record_error(Display* display, XErrorEvent* event, xError*) {
    if (auto* connection = owner_of(display)) {
        auto& log = connection->log();
        // At most 64 errors are kept per group; later ones are dropped.
        if (log.size() < 64) {
            log.push_back({event->serial, event->error_code, event->request_code, event->minor_code,
                           event->resourceid});
        }
    }
    return False;
}

}  // namespace

void FreeX::operator()(void* data) const {
    if (data) XFree(data);
}

xcb_connection_t* Connection::xcb() const {
    return XGetXCBConnection(display_);
}

Xid Connection::root() const {
    return DefaultRootWindow(display_);
}
int Connection::fd() const {
    return ConnectionNumber(display_);
}

Result<std::unique_ptr<Connection>> Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return fail(std::string("cannot open the X display ") + (name ? name : "(DISPLAY unset)"));
    }
    // The constructor is private, hence new; errors are hooked before the Connection is returned,
    // so every request a caller makes goes through the log.
    std::unique_ptr<Connection> connection(new Connection(display));
    connection->hook_errors();
    return connection;
}

void Connection::hook_errors() {
    // An extension sets its own error converters when it is first used on a display; using
    // each now keeps ours last.
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    XFixesQueryExtension(display_, &event_base, &error_base);
    XRRQueryExtension(display_, &event_base, &error_base);
    XResQueryExtension(display_, &event_base, &error_base);
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    int opcode = 0;
    XkbQueryExtension(display_, &opcode, &event_base, &error_base, &major, &minor);

    // Registers this Connection on the display so record_error can find it from the Display alone;
    // XAddExtension supplies a fresh number for the entry.
    auto* data = static_cast<XExtData*>(calloc(1, sizeof(XExtData)));
    if (data) {
        data->number = XAddExtension(display_)->extension;
        data->free_private = keep_private;
        data->private_data = reinterpret_cast<XPointer>(this);
        XEDataObject object;
        object.display = display_;
        XAddToExtensionList(XEHeadOfExtensionList(object), data);
    }
    // Every error code from 1 to 255, core and extension alike, is converted by record_error on
    // this display.
    for (int code = 1; code < 256; ++code) XESetWireToError(display_, code, record_error);
}

Connection::~Connection() {
    XCloseDisplay(display_);
}

// NextRequest is the serial the next request will carry. Example: mark returns 500, requests 500
// and 501 follow, and an error on 501 is reported by check(500, ...).
unsigned long Connection::mark() {
    log_.clear();
    return NextRequest(display_);
}

Status Connection::check(unsigned long since, std::string_view what) {
    for (const auto& recorded : log_) {
        if (recorded.serial >= since) return error(what, recorded);
    }
    return ok();
}

Error Connection::error(std::string_view what, const ProtocolError& error) const {
    return Error{std::string(what) + ": " + describe(error)};
}

Status Connection::sync(unsigned long since, std::string_view what) {
    // XSync waits until the server has processed every request sent, so each error of the group is
    // in the log before it is read.
    XSync(display_, False);
    return check(since, what);
}

std::string Connection::describe(const ProtocolError& error) const {
    // XGetErrorText names the code, extension codes included; the request, minor code and resource
    // in hex are appended.
    char text[128] = {};
    XGetErrorText(display_, error.code, text, sizeof text);
    char resource[32];
    snprintf(resource, sizeof resource, "0x%lx", error.resource);
    return std::string(text) + " (request " + std::to_string(error.request) + "." +
           std::to_string(error.minor) + ", resource " + resource + ")";
}

}  // namespace shell::gtk::x11
