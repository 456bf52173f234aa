#pragma once
// An X connection of our own whose protocol errors are recorded on the connection instead of
// reaching the process-wide error handler (Xlib's default one ends the process).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.h"

// Xlib's own types, without its macros (its Status would hide the shell's).
typedef struct _XDisplay Display;
typedef struct xcb_connection_t xcb_connection_t;

namespace shell::gtk::x11 {

using Xid = unsigned long;

struct FreeX {
    void operator()(void* data) const;
};
template <class T>
using XPtr = std::unique_ptr<T, FreeX>;

struct ProtocolError {
    unsigned long serial = 0;
    unsigned char code = 0;
    unsigned char request = 0;
    unsigned char minor = 0;
    unsigned long resource = 0;
};

class Connection {
  public:
    // DISPLAY's server; the extensions the shell uses are set up before errors are hooked.
    static Result<std::unique_ptr<Connection>> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    // The same connection for requests sent in one flight; Xlib keeps the event queue.
    xcb_connection_t* xcb() const;
    Xid root() const;
    int fd() const;

    // Starts a group of requests: forgets earlier errors, gives the group's first serial.
    unsigned long mark();
    // The first error of the requests since mark, as the shell's error naming what failed.
    // `check` looks at what has arrived; `sync` first waits for every reply.
    Status check(unsigned long since, std::string_view what);
    Status sync(unsigned long since, std::string_view what);

    // What the recording hook saw; written with the connection's lock held.
    std::vector<ProtocolError>& log() { return log_; }

    // An error as the shell's error naming what failed.
    Error error(std::string_view what, const ProtocolError& error) const;

  private:
    explicit Connection(Display* display) : display_(display) {}
    void hook_errors();
    std::string describe(const ProtocolError& error) const;

    Display* display_;
    std::vector<ProtocolError> log_;
};

}  // namespace shell::gtk::x11
