/*
 * Answers questions about X windows (the active window, the marked window holding the focus, a
 * window's geometry and state, its process, the monitors) from a cache that events keep current.
 * Each question first adds itself to `asked_`, then selects events on the windows involved before
 * reading, so no later change goes unseen. A Flight sends all requests of one read before taking
 * any reply, and each fact keeps the sequence number of its first request, so `handle()` drops it
 * only for events with a later serial. `wait_for_change()` drains events under the caller's lock,
 * stops watching what the round did not ask about, and polls the connection until an asked fact
 * goes stale. `Selection` records why each window is selected (client, focus, or ancestor of
 * watched windows) and `select()` derives its event mask from those reasons.
 */
#include "shell/gtk/x11_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>
#undef Status

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace shell::gtk::x11 {

namespace {

// Deleter for xcb replies and errors, which xcb allocates with malloc and leaves to the caller to
// free.
struct FreeC {
    void operator()(void* data) const { std::free(data); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeC>;

// One mask per reason a window is watched; `select()` ORs together those that apply, so a window
// watched for several reasons gets their union.
constexpr uint32_t kClientMask = StructureNotifyMask | PropertyChangeMask;
constexpr uint32_t kFocusMask = FocusChangeMask | StructureNotifyMask;
constexpr uint32_t kAncestorMask = StructureNotifyMask;

// An event with this serial came after the request `since` was handled.
bool after(unsigned long serial, uint32_t since) {
    // Compares in 32 bits with wraparound: with `since` 0xFFFFFFF0 and a wrapped serial of 5, the
    // difference is 21, so the event counts as later. An equal serial also counts as later.
    return static_cast<int32_t>(static_cast<uint32_t>(serial) - since) >= 0;
}

// xcb's 16-bit minor code is narrowed to the byte that ProtocolError holds.
ProtocolError protocol_error(const xcb_generic_error_t& e) {
    return {e.full_sequence, e.error_code, e.major_code, static_cast<unsigned char>(e.minor_code),
            e.resource_id};
}

// A 32-bit property's items; empty when absent or of another type.
std::vector<uint32_t> items(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    // Only format 32 makes the value an array of 32-bit items. A reply of another type or format
    // counts as absent.
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // The value length is in bytes, so 16 bytes of frame extents give 4 items.
    const int length = xcb_get_property_value_length(reply) / 4;
    return std::vector<uint32_t>(data, data + length);
}

// Reads from offset 0 without deleting the property. `length` is counted in 32-bit units, so 1
// reads a single window or cardinal.
xcb_get_property_cookie_t get_property(xcb_connection_t* c, Xid window, Xid property, Xid type,
                                       uint32_t length) {
    return xcb_get_property(c, 0, static_cast<xcb_window_t>(window),
                            static_cast<xcb_atom_t>(property), static_cast<xcb_atom_t>(type), 0,
                            length);
}

// The replies of one flight, in order; the first error is kept.
class Flight {
  public:
    explicit Flight(xcb_connection_t* c) : c_(c) {}
    // Replies must be taken in the order their requests were sent. Each take blocks until its
    // reply or error arrives. An error is freed at once, its reply is null, and only the first
    // error is kept, so later failures in the flight are dropped.
    template <class T, class Cookie, class Fn>
    Reply<T> take(Fn reply, Cookie cookie) {
        xcb_generic_error_t* raw = nullptr;
        Reply<T> answer(reply(c_, cookie, &raw));
        Reply<xcb_generic_error_t> error(raw);
        if (error && !first_error_) first_error_ = protocol_error(*error);
        return answer;
    }
    const std::optional<ProtocolError>& error() const { return first_error_; }

  private:
    xcb_connection_t* c_;
    std::optional<ProtocolError> first_error_;
};

Reply<xcb_get_property_reply_t> take_property(Flight& flight, xcb_get_property_cookie_t cookie) {
    return flight.take<xcb_get_property_reply_t>(xcb_get_property_reply, cookie);
}

}  // namespace

// A base of -1 marks RandR as absent: `handle()` then matches no RandR events and `monitors()`
// selects none.
Watch::Watch(Connection& x, FactAtoms atoms) : x_(x), atoms_(atoms) {
    int error_base = 0;
    if (!XRRQueryExtension(x_.display(), &randr_event_base_, &error_base)) randr_event_base_ = -1;
}

// ------------------------------------------------------------------------------ events

void Watch::drain() {
    Display* display = x_.display();
    // XPending flushes the output buffer and reads what is available, so XNextEvent here never
    // blocks. The loop stops once the queue is empty.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
}

// Returns false only when the deadline passed. An interrupt, a poll failure, a hung-up connection
// and a stale fact all return true.
bool Watch::wait_for_change(std::mutex& lock,
                            std::optional<std::chrono::steady_clock::time_point> deadline,
                            int interrupt_fd) {
    {
        // Events already queued may have made an asked fact stale; such a caller should not sleep
        // at all.
        std::lock_guard hold(lock);
        drain();
        if (stale()) {
            new_round();
            return true;
        }
        // What nobody asks about any more wakes nobody.
        keep_only_asked();
    }
    bool early = false;
    for (;;) {
        int timeout = -1;
        if (deadline) {
            // Rounds up so that a deadline 0.3 ms away gives a 1 ms timeout rather than 0, which
            // would spin. A deadline already reached ends the wait.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            timeout = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
        }
        // With a negative `interrupt_fd`, only the connection is polled, because nfds is 1.
        std::array<pollfd, 2> fds{pollfd{x_.fd(), POLLIN, 0}, pollfd{interrupt_fd, POLLIN, 0}};
        // EINTR goes round the loop again. Any other poll failure ends the wait.
        if (poll(fds.data(), interrupt_fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            early = true;
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(interrupt_fd, &count, sizeof count);
            early = true;
            break;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // The server is gone: every question fails now, at the caller's pace.
            early = true;
            break;
        }
        // The lock is taken only to take in what arrived. It is released again at the end of each
        // pass, before the next poll.
        std::lock_guard hold(lock);
        drain();
        if (stale()) {
            early = true;
            break;
        }
    }
    // Every exit path starts a new round, so the caller's next questions fill `asked_` from
    // scratch.
    std::lock_guard hold(lock);
    new_round();
    return early;
}

bool Watch::stale() const {
    // A fact counts as stale only if it was asked about this round. Unasked unknown facts wake
    // nobody.
    if (asked_.active && !active_) return true;
    if (asked_.focus && !focus_known_) return true;
    if (asked_.monitors && !monitors_) return true;
    for (Xid window : asked_.facts) {
        auto it = records_.find(window);
        // Facts also need the ancestor chain, because the frame rectangle depends on it.
        if (it == records_.end() || !it->second.facts || !it->second.chain_known) return true;
    }
    for (Xid window : asked_.pids) {
        auto it = records_.find(window);
        // A stored failed pid counts as known. Only an absent one is stale.
        if (it == records_.end() || !it->second.pid) return true;
    }
    return false;
}

void Watch::keep_only_asked() {
    // Collected first because `forget()` erases from `records_`.
    std::vector<Xid> unasked;
    for (const auto& [window, record] : records_) {
        if (!asked_.facts.count(window) && !asked_.pids.count(window)) unasked.push_back(window);
    }
    // Not destroyed, so `forget()` still sends the new event mask; the selection stays only while
    // the window is focused or an ancestor of a watched window.
    for (Xid window : unasked) forget(window, false);
    // The selections are changed before the caller sleeps.
    if (!unasked.empty()) XFlush(x_.display());
}

void Watch::handle(const XEvent& event) {
    // The serial is the last request the server had processed when it sent the event. Comparing it
    // with a fact's `since` tells whether the fact already reflects the change.
    const unsigned long serial = event.xany.serial;
    switch (event.type) {
        case PropertyNotify: {
            const Xid window = event.xproperty.window;
            const Xid atom = event.xproperty.atom;
            if (window == x_.root()) {
                if (atom == atoms_.active_window && after(serial, active_since_)) active_.reset();
                return;
            }
            // The marker can change on any window between the focus and the root, so any marker
            // change drops the focus answer.
            if (atom == atoms_.marker && after(serial, focus_since_)) focus_known_ = false;
            auto it = records_.find(window);
            if (it == records_.end()) return;
            auto& record = it->second;
            // A pid is dropped only when _NET_WM_PID itself changes. The facts depend on three
            // other properties.
            if (atom == atoms_.wm_pid && after(serial, record.pid_since)) record.pid.reset();
            if ((atom == atoms_.wm_state || atom == atoms_.net_wm_state ||
                 atom == atoms_.frame_extents) &&
                after(serial, record.facts_since)) {
                record.facts.reset();
            }
            return;
        }
        case ConfigureNotify:
            changed(event.xconfigure.window, serial, false);
            return;
        case MapNotify:
            changed(event.xmap.window, serial, false);
            return;
        case UnmapNotify:
            if (event.xunmap.window == focus_window_ && after(serial, focus_since_)) {
                focus_known_ = false;
            }
            changed(event.xunmap.window, serial, false);
            return;
        case ReparentNotify:
            changed(event.xreparent.window, serial, true);
            return;
        case DestroyNotify:
            // No serial check: a destroyed window's events can only be newer than any read of it.
            if (event.xdestroywindow.window == focus_window_) focus_known_ = false;
            forget(event.xdestroywindow.window, true);
            return;
        case FocusIn:
        case FocusOut:
            if (after(serial, focus_since_)) focus_known_ = false;
            return;
        default:
            // RandR event codes are offsets from the base found at construction.
            if (randr_event_base_ >= 0 && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                           event.type == randr_event_base_ + RRNotify)) {
                monitors_.reset();
            }
    }
}

// A watched window or one of their ancestors moved, changed size, was mapped, unmapped or
// reparented: what depends on it is read again.
void Watch::changed(Xid window, uint32_t serial, bool reparented) {
    // A reparent changes the ancestor chain of the window itself and of every watched window below
    // it. Moves, resizes, maps and unmaps only change facts.
    auto stale = [&](Record& record) {
        if (after(serial, record.facts_since)) record.facts.reset();
        if (reparented && after(serial, record.chain_since)) record.chain_known = false;
    };
    if (auto it = records_.find(window); it != records_.end()) stale(it->second);
    // If the window is a frame or other ancestor, each watched window beneath it is marked stale
    // too.
    if (auto it = selected_.find(window); it != selected_.end()) {
        for (Xid dependent : it->second.dependents) {
            if (auto r = records_.find(dependent); r != records_.end()) stale(r->second);
        }
    }
}

void Watch::forget(Xid window, bool destroyed) {
    // Dropping the chain first removes this window from its ancestors' dependents, which may
    // deselect them.
    if (auto it = records_.find(window); it != records_.end()) {
        drop_chain(window, it->second);
        const auto pid = it->second.pid;
        records_.erase(it);
        // `pid && *pid` is a known, successful pid. Its image is dropped only when no other
        // remaining record shares that pid.
        if (pid && *pid) {
            bool shared = false;
            for (const auto& [other, record] : records_) {
                shared = shared || (record.pid && *record.pid && **record.pid == **pid);
            }
            if (!shared) images_.erase(**pid);
        }
        select(
            window, [](Selection& s) { s.client = false; }, destroyed);
    }
    if (!destroyed) return;
    // A destroyed ancestor leaves its dependents' chains and frames wrong, so both are read again.
    // Its selection entry goes whatever reasons it still had.
    if (auto it = selected_.find(window); it != selected_.end()) {
        // An ancestor went: its dependents find their new one.
        for (Xid dependent : it->second.dependents) {
            if (auto r = records_.find(dependent); r != records_.end()) {
                r->second.chain_known = false;
                r->second.facts.reset();
            }
        }
        selected_.erase(it);
    }
}

// ------------------------------------------------------------------------------ selection

template <class Change>
void Watch::select(Xid window, Change change, bool destroyed) {
    // Creates the entry when missing. The lambda changes one reason, and the mask is derived from
    // all reasons.
    auto& selection = selected_[window];
    change(selection);
    uint32_t mask = 0;
    if (selection.client) mask |= kClientMask;
    if (selection.focus) mask |= kFocusMask;
    if (!selection.dependents.empty()) mask |= kAncestorMask;
    // Example: a window watched both as client and as ancestor has Structure|PropertyChange.
    // Dropping the client reason leaves StructureNotify, which differs, so one request is sent.
    if (mask != selection.mask && !destroyed) {
        // A window that is already gone answers an error nobody needs.
        auto cookie = xcb_change_window_attributes_checked(
            x_.xcb(), static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &mask);
        // A checked request whose reply is discarded makes any error disappear instead of reaching
        // the event queue.
        xcb_discard_reply(x_.xcb(), cookie.sequence);
    }
    selection.mask = mask;
    // An entry with no reason left is removed, so `selected_` holds only windows with a nonzero
    // mask.
    if (mask == 0) selected_.erase(window);
}

void Watch::select_root() {
    // Root events are selected once for the Watch's lifetime. `handle()` relies on them for
    // _NET_ACTIVE_WINDOW and focus changes.
    if (root_selected_) return;
    root_selected_ = true;
    const uint32_t mask = PropertyChangeMask | FocusChangeMask;
    auto cookie = xcb_change_window_attributes_checked(
        x_.xcb(), static_cast<xcb_window_t>(x_.root()), XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(x_.xcb(), cookie.sequence);
}

// ------------------------------------------------------------------------------ the facts

std::optional<Xid> Watch::active_window() {
    select_root();
    // Set before the cache check so `stale()` sees the question even when it is answered from the
    // cache.
    asked_.active = true;
    // `active_` is two-level: the outer optional empty means unknown, and the inner none means no
    // active window.
    if (active_) return *active_;
    auto cookie = get_property(x_.xcb(), x_.root(), atoms_.active_window, XA_WINDOW, 1);
    // Set from the cookie before the reply, so an event arriving after this request drops the
    // answer.
    active_since_ = cookie.sequence;
    Flight flight(x_.xcb());
    auto reply = take_property(flight, cookie);
    if (flight.error()) return std::nullopt;  // asked again next time
    auto value = items(reply.get(), XA_WINDOW);
    // A window id of 0 or an absent property is cached as no active window.
    active_ = value.empty() || value[0] == 0 ? std::nullopt : std::optional<Xid>(value[0]);
    return *active_;
}

std::optional<Xid> Watch::focused_marked_window() {
    select_root();
    asked_.focus = true;
    if (focus_known_) return focused_marked_;
    auto* c = x_.xcb();
    auto focus_cookie = xcb_get_input_focus(c);
    focus_since_ = focus_cookie.sequence;
    // Marked known before the reads. Events that arrive during the reads are taken in by a later
    // drain, and any with a later serial clears this flag again.
    focus_known_ = true;
    focused_marked_.reset();
    Flight first(c);
    auto focus = first.take<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply, focus_cookie);
    if (!focus) return std::nullopt;
    const Xid focused = focus->focus;
    // None, PointerRoot and the root hold no client focus, so no window is selected or walked for
    // them.
    const bool real =
        focused != XCB_NONE && focused != XCB_INPUT_FOCUS_POINTER_ROOT && focused != x_.root();
    // Its FocusOut tells that the focus went elsewhere; the root's tells of None and PointerRoot.
    if (focused != focus_window_) {
        // The focus selection moves from the old focus window to the new one, so its FocusOut and
        // unmap are seen.
        if (focus_window_) select(focus_window_, [](Selection& s) { s.focus = false; });
        focus_window_ = real ? focused : 0;
        if (real) select(focused, [](Selection& s) { s.focus = true; });
    }
    Xid window = focused;
    // Walks up at most 32 levels. The first window carrying the marker property with a CARDINAL
    // value is the answer.
    for (int depth = 0; real && depth < 32; ++depth) {
        if (window == XCB_NONE || window == x_.root()) break;
        Flight flight(c);
        // The focus may have moved before the selection above took effect.
        std::optional<xcb_get_input_focus_cookie_t> again;
        if (depth == 0) again = xcb_get_input_focus(c);
        auto marker = get_property(c, window, atoms_.marker, XA_CARDINAL, 1);
        auto tree = xcb_query_tree(c, static_cast<xcb_window_t>(window));
        if (again) {
            // Replies are taken in request order: the repeated focus, then the marker, then the
            // tree.
            auto now = flight.take<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply, *again);
            if (!now || now->focus != focused) focus_known_ = false;
        }
        auto marked = take_property(flight, marker);
        auto parent = flight.take<xcb_query_tree_reply_t>(xcb_query_tree_reply, tree);
        if (!items(marked.get(), XA_CARDINAL).empty()) {
            focused_marked_ = window;
            break;
        }
        // A failed tree query ends the walk with no marked window.
        if (!parent) break;
        window = parent->parent;
    }
    return focused_marked_;
}

Watch::Record& Watch::record(Xid window) {
    auto [it, added] = records_.try_emplace(window);
    // Selected before anything is read, so no change after the reading goes unseen.
    if (added) select(window, [](Selection& s) { s.client = true; });
    return it->second;
}

Status Watch::learn_chain(Xid window, Record& record) {
    // A known chain is reused. Otherwise the old ancestors are released before walking again.
    if (record.chain_known) return ok();
    drop_chain(window, record);
    auto* c = x_.xcb();
    std::vector<Xid> chain;
    Xid current = window;
    // Example: client C inside frame F, a child of the root. The query on C gives F, so F is
    // pushed and selected; the query on F gives the root, which ends the walk with the chain [F].
    for (int depth = 0; depth < 32; ++depth) {
        auto cookie = xcb_query_tree(c, static_cast<xcb_window_t>(current));
        if (depth == 0) record.chain_since = cookie.sequence;
        Flight flight(c);
        auto tree = flight.take<xcb_query_tree_reply_t>(xcb_query_tree_reply, cookie);
        if (!tree) {
            // On failure, the ancestors already selected for this window are released before
            // returning.
            for (Xid ancestor : chain) {
                select(ancestor, [&](Selection& s) { s.dependents.erase(window); });
            }
            if (flight.error()) return x_.error("XQueryTree", *flight.error());
            return fail("XQueryTree: no reply");
        }
        if (tree->parent == XCB_NONE || tree->parent == x_.root()) break;
        current = tree->parent;
        chain.push_back(current);
        // Selected before it is asked about in the next round.
        select(current, [&](Selection& s) { s.dependents.insert(window); });
    }
    record.chain = std::move(chain);
    record.chain_known = true;
    return ok();
}

void Watch::drop_chain(Xid window, Record& record) {
    for (Xid ancestor : record.chain) {
        // An ancestor may already be out of `selected_` after its destruction.
        if (selected_.count(ancestor)) {
            select(ancestor, [&](Selection& s) { s.dependents.erase(window); });
        }
    }
    record.chain.clear();
    record.chain_known = false;
}

Status Watch::refresh(Xid window, Record& record) {
    auto* c = x_.xcb();
    const auto w = static_cast<xcb_window_t>(window);
    // A nonempty chain means the window sits below a frame. Its outer box is then the topmost
    // ancestor below the root, otherwise _NET_FRAME_EXTENTS.
    const bool framed = !record.chain.empty();
    const bool want_pid = !record.pid;

    auto geometry = xcb_get_geometry(c, w);
    // The first request's sequence stamps the facts and pid read in this flight.
    const uint32_t since = geometry.sequence;
    auto origin = xcb_translate_coordinates(c, w, static_cast<xcb_window_t>(x_.root()), 0, 0);
    auto attributes = xcb_get_window_attributes(c, w);
    auto wm_state = get_property(c, window, atoms_.wm_state, atoms_.wm_state, 2);
    auto net_state = get_property(c, window, atoms_.net_wm_state, XA_ATOM, 1024);
    std::optional<xcb_get_geometry_cookie_t> top;
    std::optional<xcb_get_property_cookie_t> extents, pid;
    if (framed) {
        top = xcb_get_geometry(c, static_cast<xcb_window_t>(record.chain.back()));
    } else {
        extents = get_property(c, window, atoms_.frame_extents, XA_CARDINAL, 4);
    }
    if (want_pid) pid = get_property(c, window, atoms_.wm_pid, XA_CARDINAL, 1);

    Flight flight(c);
    auto own = flight.take<xcb_get_geometry_reply_t>(xcb_get_geometry_reply, geometry);
    auto at =
        flight.take<xcb_translate_coordinates_reply_t>(xcb_translate_coordinates_reply, origin);
    auto attrs =
        flight.take<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply, attributes);
    auto state = take_property(flight, wm_state);
    auto net = take_property(flight, net_state);
    Reply<xcb_get_geometry_reply_t> outer;
    Reply<xcb_get_property_reply_t> frame_extents, wm_pid;
    if (top) outer = flight.take<xcb_get_geometry_reply_t>(xcb_get_geometry_reply, *top);
    if (extents) frame_extents = take_property(flight, *extents);
    if (pid) wm_pid = take_property(flight, *pid);
    if (flight.error() || !own || !at || !attrs || (top && !outer)) {
        if (!flight.error()) return fail("XGetGeometry: no reply");
        const auto error = *flight.error();
        // An error on another resource means the frame went. Only the chain is dropped, and the
        // next call walks it again.
        if (framed && error.resource != window) {
            record.chain_known = false;  // the frame went; the window itself is still there
        } else if (error.code == BadWindow || error.code == BadDrawable) {
            forget(window, false);
        }
        return x_.error("XGetGeometry", error);
    }

    WindowFacts facts;
    // Translation gives the origin in root coordinates: origin (100,50) with size 640x480 gives
    // right 740 and bottom 530.
    facts.client = {at->dst_x, at->dst_y, at->dst_x + own->width, at->dst_y + own->height};
    const auto* box = framed ? outer.get() : own.get();
    const int32_t border = box->border_width;
    // The border counts on both sides: x 10, width 200 and border 1 give right 212.
    facts.frame = {box->x, box->y, box->x + box->width + 2 * border,
                   box->y + box->height + 2 * border};
    // _NET_FRAME_EXTENTS lists left, right, top, bottom. With extents 2,2,24,2, left moves from 10
    // to 8 and top grows by 24.
    if (auto e = items(frame_extents.get(), XA_CARDINAL); e.size() == 4) {
        facts.frame.left -= static_cast<int32_t>(e[0]);
        facts.frame.right += static_cast<int32_t>(e[1]);
        facts.frame.top -= static_cast<int32_t>(e[2]);
        facts.frame.bottom += static_cast<int32_t>(e[3]);
    }
    facts.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    if (auto s = items(state.get(), static_cast<xcb_atom_t>(atoms_.wm_state)); !s.empty()) {
        facts.wm_state = s[0];
    }
    for (uint32_t atom : items(net.get(), XA_ATOM)) {
        // Hidden when any atom in _NET_WM_STATE is the hidden state.
        facts.hidden = facts.hidden || atom == atoms_.net_wm_state_hidden;
    }
    record.facts = facts;
    record.facts_since = since;
    if (want_pid) {
        auto value = items(wm_pid.get(), XA_CARDINAL);
        // A pid of 0 or an absent one falls back to the server's view. A failure is stored too, so
        // it is not asked again until _NET_WM_PID changes.
        record.pid =
            !value.empty() && value[0] != 0 ? Result<uint32_t>(value[0]) : client_pid(window);
        record.pid_since = since;
    }
    return ok();
}

Result<WindowFacts> Watch::facts(Xid window) {
    asked_.facts.insert(window);
    auto& entry = record(window);
    if (entry.facts) return *entry.facts;
    // A failed chain walk also stops watching the window.
    if (auto learned = learn_chain(window, entry); !learned) {
        forget(window, false);
        return learned.error();
    }
    if (auto refreshed = refresh(window, entry); !refreshed) return refreshed.error();
    return *records_.at(window).facts;
}

Result<uint32_t> Watch::pid(Xid window) {
    asked_.pids.insert(window);
    auto& entry = record(window);
    if (entry.pid) return *entry.pid;
    if (auto known = facts(window); !known) return known.error();
    auto& refreshed = records_.at(window);
    // Cached facts skip `refresh()`, which is where the pid is otherwise read. Then it is read
    // alone here.
    if (!refreshed.pid) {
        // The facts were kept from before: only the pid is read.
        auto cookie = get_property(x_.xcb(), window, atoms_.wm_pid, XA_CARDINAL, 1);
        Flight flight(x_.xcb());
        auto reply = take_property(flight, cookie);
        // A protocol error is returned without being stored, so the pid stays stale and is asked
        // again.
        if (flight.error()) return x_.error("_NET_WM_PID", *flight.error());
        auto value = items(reply.get(), XA_CARDINAL);
        refreshed.pid =
            !value.empty() && value[0] != 0 ? Result<uint32_t>(value[0]) : client_pid(window);
        refreshed.pid_since = cookie.sequence;
    }
    return *refreshed.pid;
}

// The owning client's process as the X server knows it (local clients only).
Result<uint32_t> Watch::client_pid(Xid window) {
    // The mark lets `check()` report a protocol error raised by the XRes request.
    auto since = x_.mark();
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(x_.display(), 1, &spec, &count, &values) != Success) {
        auto status = x_.check(since, "XResQueryClientIds");
        return status ? fail("XResQueryClientIds: no such window") : status.error();
    }
    pid_t pid = -1;
    // The first value carrying a positive pid wins.
    for (long i = 0; i < count && pid <= 0; ++i) {
        if (values[i].spec.mask & XRES_CLIENT_ID_PID_MASK) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
    if (pid <= 0) return fail("no process id for the window");
    return static_cast<uint32_t>(pid);
}

Result<std::vector<Rect>> Watch::monitors() {
    asked_.monitors = true;
    if (monitors_) return *monitors_;
    Display* display = x_.display();
    // RandR events are selected once, so later monitor changes reset `monitors_`.
    if (!randr_selected_ && randr_event_base_ >= 0) {
        randr_selected_ = true;
        XRRSelectInput(
            display, x_.root(),
            RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    auto since = x_.mark();
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> found(
        XRRGetMonitors(display, x_.root(), True, &count), XRRFreeMonitors);
    std::vector<Rect> rects;
    for (int i = 0; found && i < count; ++i) {
        const auto& m = found.get()[i];
        rects.push_back({m.x, m.y, m.x + m.width, m.y + m.height});
    }
    // With no monitors, or no RandR, the whole root window stands for one monitor, after any error
    // from the query is reported.
    if (rects.empty()) {
        if (auto status = x_.check(since, "XRRGetMonitors"); !status) return status.error();
        XWindowAttributes root;
        if (!XGetWindowAttributes(display, x_.root(), &root)) return fail("no root window");
        rects.push_back({0, 0, root.width, root.height});
    }
    monitors_ = rects;
    return rects;
}

std::optional<std::string> Watch::image(uint32_t pid) const {
    auto it = images_.find(pid);
    if (it == images_.end()) return std::nullopt;
    return it->second;
}

void Watch::keep_image(uint32_t pid, std::string image) {
    for (const auto& [window, record] : records_) {
        // Kept only for the pid of a watched window, so `forget()` drops each image with the last
        // window of its process.
        if (record.pid && *record.pid && **record.pid == pid) {
            images_[pid] = std::move(image);
            return;
        }
    }
}

}  // namespace shell::gtk::x11
