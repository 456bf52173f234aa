/*
 * Implements Desktop on a dedicated X connection. Most queries lock the mutex, drain pending
 * events into the x11::Watch and answer from what it holds; actions mark the connection, send
 * their requests and sync, so a protocol error on any of them comes back as the failed Status. The
 * mutex serialises every use of the connection and the watch, and an eventfd lets interrupt wake a
 * thread blocked in wait_for_change. When the display cannot be opened, open_x11_desktop returns a
 * Desktop whose calls fail with the open error, foreground giving none.
 */
#include "shell/gtk/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#undef Status
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "shell/core/files.h"
#include "shell/gtk/x11_connection.h"
#include "shell/gtk/x11_watch.h"

namespace shell::gtk {

namespace {

using x11::Connection;
using x11::XPtr;
using XWindow = ::Window;
using Clock = std::chrono::steady_clock;

// Indexes into atoms_ and kAtomNames, which must stay in the same order; kAtomCount sizes both.
enum AtomIndex {
    kActiveWindow,
    kWmPid,
    kWmState,
    kNetWmState,
    kNetWmStateHidden,
    kFrameExtents,
    kUserTime,
    kMarker,
    kAtomCount
};
constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_ACTIVE_WINDOW",   "_NET_WM_PID",        "WM_STATE",          "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS", "_NET_WM_USER_TIME", kOverlayMarker};

// WM_STATE values from ICCCM; WithdrawnState, 0, is neither of them.
constexpr long kNormalState = 1, kIconicState = 3;

// A Wine or Proton loader, whose own image says nothing about the program it runs.
bool is_windows_loader(std::string_view base) {
    // Compared with the whole base name, so a name with any other suffix does not match.
    constexpr std::array<std::string_view, 6> kLoaders = {
        "wine", "wine64", "wine-preloader", "wine64-preloader", "wine32", "wine32-preloader"};
    return std::find(kLoaders.begin(), kLoaders.end(), base) != kLoaders.end();
}

std::string base_name(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::string> read_link(const std::string& path) {
    // One byte over PATH_MAX: readlink neither terminates nor reports truncation, so a result that
    // fills the buffer is treated as a failure.
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
        return fail("cannot read " + path);
    }
    std::string target(buffer.data(), static_cast<size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel appends " (deleted)" to the link of an image unlinked since the process started;
    // the suffix is removed to give the old path.
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return target;
}

Result<std::string> first_argument(uint32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!file) return fail("cannot read the command line of process " + std::to_string(pid));
    std::string argv0;
    // The cmdline file holds the arguments separated by NUL bytes, so reading up to the first NUL
    // gives argv[0]; an empty one is an error.
    std::getline(file, argv0, '\0');
    if (argv0.empty()) return fail("process " + std::to_string(pid) + " has no command line");
    return argv0;
}

// The program's image path; for a Windows program under a loader, that program's own.
Result<std::string> image_of(uint32_t pid) {
    auto image = read_link("/proc/" + std::to_string(pid) + "/exe");
    if (!image) return image;
    // For a loader the result is its argv[0], taken as written and not resolved further.
    if (is_windows_loader(base_name(*image))) return first_argument(pid);
    return image;
}

int64_t overlap(const Rect& a, const Rect& b) {
    // Area of the intersection, 0 when the rects only touch or are apart. Example: {0,0,100,100}
    // and {50,50,200,200} as left, top, right, bottom share 50 by 50, so 2500.
    int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
    int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

int64_t distance_squared(const Rect& a, const Rect& b) {
    // Gap along each axis, 0 where the rects overlap on it. Example: a.right 100 and b.left 130
    // with overlapping rows give dx 30, dy 0, so 900; the square keeps the order without a root.
    int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
    int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
    return dx * dx + dy * dy;
}

// An XFixes region of the server, destroyed with its owner.
class Region {
  public:
    // Takes ownership of region; None owns nothing and destroys nothing.
    Region(Display* display, XserverRegion region) : display_(display), region_(region) {}
    ~Region() {
        if (region_ != None) XFixesDestroyRegion(display_, region_);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    XserverRegion get() const { return region_; }

  private:
    Display* display_;
    XserverRegion region_;
};

class X11Desktop final : public Desktop {
  public:
    // watch_ is built from intern_atoms, which writes atoms_ through display_; both are declared
    // before watch_ and so are set up first, and reordering the members would break this.
    explicit X11Desktop(std::unique_ptr<Connection> connection)
        : x_(std::move(connection)),
          display_(x_->display()),
          watch_(*x_, intern_atoms()),
          interrupts_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    bool wait_for_change(std::optional<Clock::time_point> deadline) override {
        // The mutex and the interrupt eventfd are handed to the watch; interrupt's writes make
        // that descriptor readable.
        return watch_.wait_for_change(mutex_, deadline, interrupts_.get());
    }

    void interrupt() override {
        // Adds 1 to the eventfd counter; the descriptor is non-blocking, so a full counter makes
        // the write fail instead of blocking, and the result is discarded.
        const uint64_t one = 1;
        (void)!write(interrupts_.get(), &one, sizeof one);
    }

    // Every question first takes in the events that have arrived: what they did not change is
    // answered without the server.
    std::optional<NativeWindow> foreground() override {
        std::lock_guard lock(mutex_);
        watch_.drain();
        // A focused window carrying the overlay marker is reported ahead of the active window.
        if (auto overlay = watch_.focused_marked_window()) return NativeWindow{*overlay};
        auto active = watch_.active_window();
        if (!active) return std::nullopt;
        return NativeWindow{*active};
    }

    Result<uint32_t> process_id(NativeWindow window) override {
        std::lock_guard lock(mutex_);
        watch_.drain();
        return watch_.pid(xid(window));
    }

    Result<std::string> process_image(uint32_t pid) override {
        if (pid == 0) return fail("no process 0");
        {
            std::lock_guard lock(mutex_);
            // The cache is read under the lock, but /proc is read without it so file access does
            // not hold up other calls; two callers may both read and store the same pid.
            if (auto kept = watch_.image(pid)) return *kept;
        }
        auto image = image_of(pid);
        if (image) {
            std::lock_guard lock(mutex_);
            watch_.keep_image(pid, *image);
        }
        return image;
    }

    Result<Rect> client_rect_on_screen(NativeWindow window) override {
        auto facts = facts_of(window);
        if (!facts) return facts.error();
        return facts->client;
    }

    Result<Rect> frame_rect(NativeWindow window) override {
        auto facts = facts_of(window);
        if (!facts) return facts.error();
        return facts->frame;
    }

    Result<bool> is_visible(NativeWindow window) override {
        auto facts = facts_of(window);
        if (!facts) return facts.error();
        // Unmanaged (override-redirect) windows carry no WM_STATE.
        if (facts->wm_state)
            return *facts->wm_state == kNormalState || *facts->wm_state == kIconicState;
        // Without WM_STATE the map state decides.
        return facts->viewable;
    }

    Result<bool> is_minimized(NativeWindow window) override {
        auto facts = facts_of(window);
        if (!facts) return facts.error();
        // An iconic WM_STATE or _NET_WM_STATE_HIDDEN both count; a missing WM_STATE compares
        // unequal to kIconicState.
        return facts->wm_state == kIconicState || facts->hidden;
    }

    Result<Rect> nearest_monitor(NativeWindow window) override {
        std::lock_guard lock(mutex_);
        watch_.drain();
        auto facts = watch_.facts(xid(window));
        if (!facts) return facts.error();
        auto monitors = watch_.monitors();
        if (!monitors) return monitors.error();
        const Rect& rect = facts->frame;
        std::optional<Rect> best;
        // The largest overlap wins, ties kept by the first monitor; distance only decides while no
        // monitor overlaps yet. Example: a frame overlapping A by 0 and B by 300 picks B; one
        // overlapping none picks the monitor at the smallest squared distance.
        int64_t best_overlap = 0, best_distance = INT64_MAX;
        for (const auto& monitor : *monitors) {
            if (auto shared = overlap(rect, monitor); shared > best_overlap) {
                best_overlap = shared;
                best = monitor;
            } else if (best_overlap == 0) {
                if (auto distance = distance_squared(rect, monitor); distance < best_distance) {
                    best_distance = distance;
                    best = monitor;
                }
            }
        }
        return *best;
    }

    Status place_topmost(NativeWindow window, std::optional<Rect> rect) override {
        std::lock_guard lock(mutex_);
        auto since = x_->mark();
        if (rect) {
            // Checked before any request goes out, so an empty rect sends nothing.
            if (rect->width() < 1 || rect->height() < 1) return fail("empty rectangle");
            XMoveResizeWindow(display_, xid(window), rect->left, rect->top,
                              static_cast<unsigned>(rect->width()),
                              static_cast<unsigned>(rect->height()));
        }
        // Raising happens with or without a new rect; sync then reports an error of either
        // request.
        XRaiseWindow(display_, xid(window));
        return x_->sync(since, "place_topmost");
    }

    Status show_no_activate(NativeWindow window) override {
        std::lock_guard lock(mutex_);
        auto unmanaged = override_redirect(xid(window));
        if (!unmanaged) return unmanaged.error();
        auto since = x_->mark();
        // Override-redirect windows bypass the window manager, so the user-time hint goes only on
        // managed ones.
        if (!*unmanaged) {
            // A user time of 0 asks the window manager not to focus the window when mapped.
            long zero = 0;
            XChangeProperty(display_, xid(window), atoms_[kUserTime], XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
        }
        XMapRaised(display_, xid(window));
        return x_->sync(since, "show_no_activate");
    }

    Status hide(NativeWindow window) override {
        std::lock_guard lock(mutex_);
        auto unmanaged = override_redirect(xid(window));
        if (!unmanaged) return unmanaged.error();
        auto since = x_->mark();
        if (*unmanaged) {
            // An override-redirect window is simply unmapped; a managed one is withdrawn, which
            // also notifies the root so the window manager releases it.
            XUnmapWindow(display_, xid(window));
        } else {
            XWithdrawWindow(display_, xid(window), DefaultScreen(display_));
        }
        return x_->sync(since, "hide");
    }

    Status set_overlay_style(NativeWindow window) override {
        std::lock_guard lock(mutex_);
        auto attributes = attributes_of(xid(window));
        if (!attributes) return attributes.error();
        auto since = x_->mark();
        if (!attributes->override_redirect) {
            // The window manager decides about a window when it is mapped.
            if (attributes->map_state != IsUnmapped) {
                return fail("set_overlay_style: the window is mapped");
            }
            XSetWindowAttributes change{};
            change.override_redirect = True;
            XChangeWindowAttributes(display_, xid(window), CWOverrideRedirect, &change);
        }
        // Any value marks the window; is_overlay only checks that a CARDINAL property is present.
        long one = 1;
        XChangeProperty(display_, xid(window), atoms_[kMarker], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&one), 1);
        return x_->sync(since, "set_overlay_style");
    }

    Status set_click_through(NativeWindow window, bool click_through) override {
        std::lock_guard lock(mutex_);
        std::vector<XWindow> windows{xid(window)};
        // GDK may have native child windows of its own; each has an input shape.
        for (size_t i = 0; i < windows.size(); ++i) {
            auto children = children_of(windows[i]);
            if (!children) return children.error();
            windows.insert(windows.end(), children->begin(), children->end());
        }
        auto since = x_->mark();
        // No region at all gives the window its default input shape back.
        Region empty(display_, click_through ? XFixesCreateRegion(display_, nullptr, 0) : None);
        for (auto w : windows) {
            XFixesSetWindowShapeRegion(display_, w, ShapeInput, 0, 0, empty.get());
        }
        return x_->sync(since, "set_click_through");
    }

    Status set_foreground(NativeWindow window) override {
        std::lock_guard lock(mutex_);
        auto marked = is_overlay(xid(window));
        if (!marked) return marked.error();
        auto since = x_->mark();
        // A marked overlay is raised and focused directly; RevertToParent sends focus to its
        // parent if it becomes unviewable.
        if (*marked) {
            XRaiseWindow(display_, xid(window));
            XSetInputFocus(display_, xid(window), RevertToParent, CurrentTime);
            return x_->sync(since, "set_foreground");
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xid(window);
        event.xclient.message_type = atoms_[kActiveWindow];
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a request from a pager: not subject to focus stealing rules
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = None;
        // EWMH has the message go to the root with these two masks, where the window manager
        // listens.
        XSendEvent(display_, x_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        return x_->sync(since, "set_foreground");
    }

  private:
    static XWindow xid(NativeWindow window) { return static_cast<XWindow>(window); }

    x11::FactAtoms intern_atoms() {
        // One round trip for all names; False creates atoms that do not exist yet, the marker
        // included.
        XInternAtoms(display_, const_cast<char**>(kAtomNames.data()), kAtomCount, False,
                     atoms_.data());
        return {
            atoms_[kActiveWindow],     atoms_[kWmPid],        atoms_[kWmState], atoms_[kNetWmState],
            atoms_[kNetWmStateHidden], atoms_[kFrameExtents], atoms_[kMarker]};
    }

    Result<x11::WindowFacts> facts_of(NativeWindow window) {
        std::lock_guard lock(mutex_);
        watch_.drain();
        return watch_.facts(xid(window));
    }

    // A property of 32-bit items (CARDINAL, WINDOW, ATOM); none when absent or of another type.
    // Errors are left for the caller's check.
    std::optional<std::vector<unsigned long>> cardinals(XWindow window, Atom property, Atom type) {
        Atom actual_type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        int status = XGetWindowProperty(display_, window, property, 0, 1024, False, type,
                                        &actual_type, &format, &count, &after, &raw);
        // Owned at once so the buffer is freed on every return path, failures included.
        XPtr<unsigned char> data(raw);
        // A type mismatch still succeeds, with actual_type set to the real type, so it has to be
        // compared here.
        if (status != Success || actual_type != type || format != 32 || !data) {
            return std::nullopt;
        }
        // Format 32 items arrive as longs, whatever their size on the wire.
        auto* items = reinterpret_cast<unsigned long*>(data.get());
        return std::vector<unsigned long>(items, items + count);
    }

    Result<XWindowAttributes> attributes_of(XWindow window) {
        XWindowAttributes attributes{};
        auto since = x_->mark();
        // Zero means the request failed; its error went to record_error rather than to a handler.
        if (!XGetWindowAttributes(display_, window, &attributes)) {
            return failure(since, "XGetWindowAttributes");
        }
        return attributes;
    }

    // The recorded error of a failed call, or a plain one when none was recorded.
    Error failure(unsigned long since, std::string_view what) {
        auto status = x_->check(since, what);
        return status ? fail(std::string(what) + ": no such window") : status.error();
    }

    Result<bool> override_redirect(XWindow window) {
        auto attributes = attributes_of(window);
        if (!attributes) return attributes.error();
        return attributes->override_redirect != False;
    }

    Result<bool> is_overlay(XWindow window) {
        auto since = x_->mark();
        auto marker = cardinals(window, atoms_[kMarker], XA_CARDINAL);
        // The error, if any, is named after the marker property.
        if (auto status = x_->check(since, kOverlayMarker); !status) return status.error();
        return marker.has_value();
    }

    Result<std::vector<XWindow>> children_of(XWindow window) {
        auto since = x_->mark();
        XWindow root = None, parent = None, *raw = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &raw, &count)) {
            return failure(since, "XQueryTree");
        }
        // XQueryTree's list is allocated by Xlib; root and parent are unused.
        XPtr<XWindow> children(raw);
        return std::vector<XWindow>(children.get(), children.get() + count);
    }

    std::unique_ptr<Connection> x_;
    Display* display_;
    std::array<Atom, kAtomCount> atoms_{};
    x11::Watch watch_;
    std::mutex mutex_;
    UniqueFd interrupts_;
};

// Without a connection every call says why.
class UnreachableDesktop final : public Desktop {
  public:
    explicit UnreachableDesktop(Error error) : error_(std::move(error)) {}
    std::optional<NativeWindow> foreground() override { return std::nullopt; }
    Result<uint32_t> process_id(NativeWindow) override { return error_; }
    Result<std::string> process_image(uint32_t) override { return error_; }
    Result<Rect> client_rect_on_screen(NativeWindow) override { return error_; }
    Result<Rect> frame_rect(NativeWindow) override { return error_; }
    Result<bool> is_visible(NativeWindow) override { return error_; }
    Result<bool> is_minimized(NativeWindow) override { return error_; }
    Result<Rect> nearest_monitor(NativeWindow) override { return error_; }
    Status place_topmost(NativeWindow, std::optional<Rect>) override { return error_; }
    Status show_no_activate(NativeWindow) override { return error_; }
    Status hide(NativeWindow) override { return error_; }
    Status set_overlay_style(NativeWindow) override { return error_; }
    Status set_click_through(NativeWindow, bool) override { return error_; }
    Status set_foreground(NativeWindow) override { return error_; }
    // Nothing it answers can change: only an interrupt or the deadline ends the wait.
    bool wait_for_change(std::optional<Clock::time_point> deadline) override {
        std::unique_lock lock(mutex_);
        // Consuming the flag makes each interrupt wake one waiter; an interrupt sent before the
        // wait still ends it, since the predicate is tested first.
        auto woken = [&] { return std::exchange(interrupted_, false); };
        // wait_until returns the predicate: false when the deadline passes without an interrupt.
        if (deadline) return interrupts_.wait_until(lock, *deadline, woken);
        interrupts_.wait(lock, woken);
        return true;
    }
    void interrupt() override {
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
        }
        interrupts_.notify_all();
    }

  private:
    Error error_;
    std::mutex mutex_;
    std::condition_variable interrupts_;
    bool interrupted_ = false;
};

}  // namespace

std::unique_ptr<Desktop> open_x11_desktop() {
    auto connection = Connection::open();
    // Never null: a failed open gives an UnreachableDesktop carrying the open error.
    if (!connection) return std::make_unique<UnreachableDesktop>(connection.error());
    return std::make_unique<X11Desktop>(std::move(connection.value()));
}

}  // namespace shell::gtk
