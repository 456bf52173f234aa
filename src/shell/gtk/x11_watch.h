#pragma once
// What one X connection knows of the windows it was asked about, kept current by the events it
// selected on them: a fact is asked of the server once, in one flight of requests, and again
// only after an event said it changed. Taking in what has arrived makes no round trip, so a
// question about nothing that changed is answered without the server.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/core/geometry.h"
#include "shell/core/result.h"
#include "shell/gtk/x11_connection.h"

typedef union _XEvent XEvent;

namespace shell::gtk::x11 {

struct WindowFacts {
    Rect client;  // inside the border, in screen coordinates
    Rect frame;   // the window manager's frame, or the window with its border and frame extents
    bool viewable = false;
    std::optional<uint32_t> wm_state;  // WM_STATE's state; none without WM_STATE
    bool hidden = false;               // _NET_WM_STATE_HIDDEN
};

// The atoms the facts are read from.
struct FactAtoms {
    Xid active_window = 0, wm_pid = 0, wm_state = 0, net_wm_state = 0, net_wm_state_hidden = 0,
        frame_extents = 0, marker = 0;
};

class Watch {
  public:
    Watch(Connection& x, FactAtoms atoms);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Takes in every event that has arrived.
    void drain();
    // Sleeps on the connection until an event drops a fact asked about in the last round,
    // `interrupt_fd` (an eventfd) counts, or the deadline passes; true when woken before it.
    // Returns at once when such a fact is already unknown. `lock` guards the connection and
    // is held except while sleeping. Then starts a new round.
    bool wait_for_change(std::mutex& lock,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         int interrupt_fd);
    // A fact asked about since the last new_round() is not known now (an event dropped it, or
    // it could not be read): asking again may answer differently.
    bool stale() const;
    // The windows the round did not ask about are no longer watched.
    void keep_only_asked();
    // The next questions start a new round.
    void new_round() { asked_ = {}; }

    // _NET_ACTIVE_WINDOW; none when unset or unreadable.
    std::optional<Xid> active_window();
    // The marked window holding the input focus itself or through a descendant.
    std::optional<Xid> focused_marked_window();
    Result<WindowFacts> facts(Xid window);
    // _NET_WM_PID, or else the client's process as the server knows it.
    Result<uint32_t> pid(Xid window);
    // The monitors, or the whole screen when there are none.
    Result<std::vector<Rect>> monitors();

    // A process's image, kept while a watched window of that process lives.
    std::optional<std::string> image(uint32_t pid) const;
    void keep_image(uint32_t pid, std::string image);

  private:
    // A window asked about. Each fact is stale while empty; `since` is the first request of
    // the flight that read it: events older than that are already in it.
    struct Record {
        bool chain_known = false;
        std::vector<Xid> chain;  // the ancestors below the root, nearest first
        uint32_t chain_since = 0;
        std::optional<WindowFacts> facts;
        uint32_t facts_since = 0;
        std::optional<Result<uint32_t>> pid;
        uint32_t pid_since = 0;
    };
    // What this connection selected on a window, and why.
    struct Selection {
        uint32_t mask = 0;
        bool client = false;
        bool focus = false;
        std::set<Xid> dependents;  // the watched windows this one is an ancestor of
    };

    void handle(const XEvent& event);
    void changed(Xid window, uint32_t serial, bool reparented);
    void forget(Xid window, bool destroyed);

    Record& record(Xid window);
    Status learn_chain(Xid window, Record& record);
    void drop_chain(Xid window, Record& record);
    Status refresh(Xid window, Record& record);
    Result<uint32_t> client_pid(Xid window);

    template <class Change>
    void select(Xid window, Change change, bool destroyed = false);
    void select_root();

    Connection& x_;
    FactAtoms atoms_;
    int randr_event_base_ = -1;
    bool root_selected_ = false;
    bool randr_selected_ = false;

    std::optional<std::optional<Xid>> active_;
    uint32_t active_since_ = 0;
    bool focus_known_ = false;
    std::optional<Xid> focused_marked_;
    Xid focus_window_ = 0;
    uint32_t focus_since_ = 0;
    std::optional<std::vector<Rect>> monitors_;

    // What the current round asked about.
    struct Asked {
        bool active = false, focus = false, monitors = false;
        std::set<Xid> facts, pids;
    };
    Asked asked_;

    std::map<Xid, Record> records_;
    std::map<Xid, Selection> selected_;
    std::map<uint32_t, std::string> images_;
};

}  // namespace shell::gtk::x11
