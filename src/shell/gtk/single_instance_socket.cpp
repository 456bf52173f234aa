/*
 * Keeps one running instance per identifier, using an exclusive flock on a lock file in a private
 * per-user directory to decide who is first. The first instance keeps that lock and a Unix socket
 * beside it. Listener watches the socket on the GLib main loop and turns each same-user connection
 * into a Peer with its own read watch and timeout. A whole length-prefixed message is decoded,
 * acknowledged with one byte and passed to the hand-over callback. A later start fails to lock,
 * connects to the socket, writes its encoded args and cwd, then waits for the acknowledgement
 * until a deadline.
 */
#include "shell/gtk/single_instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "shell/core/files.h"
#include "shell/core/handover.h"

namespace shell::gtk {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The lock is taken before the socket is bound, so a later start can find no listener yet. It
// retries up to 40 times, 25 ms apart, about one second in all.
constexpr int kLooks = 40;
constexpr auto kLookInterval = 25ms;
// One deadline covers both writing the message and reading the acknowledgement, counted from a
// successful connect.
constexpr auto kHandoverLimit = 10s;
// A peer whose 4-byte length prefix claims more than 1 MiB is dropped without reading the rest.
constexpr uint32_t kMaxMessage = 1 << 20;
// A later start writes its whole message as soon as it is connected: a peer that has not done
// so within this time is idle, and gives way. Idle peers beyond the cap give way to new ones,
// oldest first, so connections that say nothing never keep a real start out.
constexpr auto kPeerLimit = 2s;
// Beyond this many open peers, the oldest is dropped for each new connection.
constexpr size_t kMaxPeers = 32;
constexpr char kAck = 'K';

using Fd = shell::UniqueFd;

std::string errno_text() {
    return std::strerror(errno);
}

// A directory only this user can enter: made 0700, never a link, never another user's.
Status ensure_private_dir(const std::string& path) {
    // EEXIST is accepted here because the lstat below checks what exists, so a link or a file in
    // its place fails instead of being followed.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot make " + path + ": " + errno_text());
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return fail("cannot look at " + path + ": " + errno_text());
    if (!S_ISDIR(info.st_mode)) return fail(path + " is not a directory");
    if (info.st_uid != geteuid()) return fail(path + " belongs to another user");
    // Group and other permission bits are removed. A directory already at 0700 is not touched.
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        return fail("cannot make " + path + " private: " + errno_text());
    }
    return ok();
}

// Accepts only an absolute path that stat finds to be a directory owned by the effective user.
bool usable_runtime_dir(const char* dir) {
    if (!dir || dir[0] != '/') return false;
    struct stat info {};
    return stat(dir, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

Result<std::string> claim_dir(const std::string& identifier) {
    // The identifier becomes one path component, so empty names, dot names and anything with a
    // slash are refused.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos) {
        return fail("unusable identifier for a single-instance claim: " + identifier);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // For example, with XDG_RUNTIME_DIR=/run/user/1000 and identifier app this gives
    // /run/user/1000/app. Without a usable runtime directory and euid 1000 it gives /tmp/app-1000.
    std::string dir = usable_runtime_dir(runtime)
                          ? std::string(runtime) + "/" + identifier
                          : "/tmp/" + identifier + "-" + std::to_string(geteuid());
    if (auto status = ensure_private_dir(dir); !status) return status.error();
    return dir;
}

Result<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=. The memcpy copies the NUL too.
    if (path.size() >= sizeof address.sun_path) return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

class Listener {
  public:
    Listener(Fd lock, Fd socket, std::string path, OnHandover on_handover)
        : lock_(std::move(lock)),
          socket_(std::move(socket)),
          path_(std::move(path)),
          on_handover_(std::move(on_handover)) {
        // The watch carries this raw pointer, so the Listener must stay at one address. It is only
        // ever made by make_shared.
        watch_ = g_unix_fd_add(socket_.get(), G_IO_IN, on_connection, this);
    }

    ~Listener() {
        // Peers go first because their destructors remove the GLib sources that point at them. The
        // listening watch and the socket file go after.
        peers_.clear();
        if (watch_) g_source_remove(watch_);
        unlink(path_.c_str());
    }

  private:
    // One accepted connection: its partial message, plus a read watch and a timeout that both
    // point at it. ~Peer removes whichever of the two is still live, so neither fires on a freed
    // Peer.
    struct Peer {
        Listener* owner = nullptr;
        Fd fd;
        std::string buffer;
        guint watch = 0;
        guint timeout = 0;
        ~Peer() {
            if (watch) g_source_remove(watch);
            if (timeout) g_source_remove(timeout);
        }
    };

    static gboolean on_connection(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Listener*>(data);
        // The listening socket is non-blocking, so this accepts every queued connection and stops
        // once accept4 fails.
        while (true) {
            Fd fd(accept4(self->socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) break;
            ucred peer{};
            socklen_t size = sizeof peer;
            // A connection whose credentials cannot be read, or that comes from another user, is
            // not kept.
            if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != geteuid()) {
                continue;
            }
            // At the cap, the front peer is dropped; it is the oldest because new peers are pushed
            // at the back.
            if (self->peers_.size() >= kMaxPeers) self->peers_.erase(self->peers_.begin());
            auto p = std::make_unique<Peer>();
            p->owner = self;
            p->fd = std::move(fd);
            p->watch = g_unix_fd_add(p->fd.get(), G_IO_IN, on_readable, p.get());
            p->timeout = g_timeout_add(
                std::chrono::duration_cast<std::chrono::milliseconds>(kPeerLimit).count(),
                on_timeout, p.get());
            self->peers_.push_back(std::move(p));
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_timeout(gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        // Zeroed before drop because returning G_SOURCE_REMOVE already ends this source, and ~Peer
        // must not remove it a second time.
        peer->timeout = 0;
        peer->owner->drop(peer);
        return G_SOURCE_REMOVE;
    }

    // Reads until EAGAIN, end of stream or a whole message, which is a 4-byte length followed by
    // that many bytes. For example, length 10 needs exactly 14 bytes buffered. Fifteen or more
    // means extra data, and the peer is dropped undecoded.
    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        auto* self = peer->owner;
        char chunk[4096];
        bool complete = false;
        while (!complete) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            // Nothing more to read for now. The watch stays, and reading resumes when more data
            // arrives.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the peer ended before a whole message
            peer->buffer.append(chunk, static_cast<size_t>(n));
            std::string_view buffer = peer->buffer;
            // The length prefix cannot be read until 4 bytes are buffered.
            if (buffer.size() < 4) continue;
            uint32_t length = handover_length(buffer);
            if (length > kMaxMessage || buffer.size() > 4 + size_t{length}) break;
            complete = buffer.size() == 4 + size_t{length};
        }
        // This callback returns G_SOURCE_REMOVE on every path from here on, so ~Peer must not
        // remove the watch again.
        peer->watch = 0;
        std::optional<Handover> handover;
        if (complete) handover = decode_handover(std::string_view(peer->buffer).substr(4));
        // The acknowledgement goes only with a message that decodes. A failed write is ignored and
        // the hand-over is still delivered.
        if (handover) {
            ssize_t sent = write(fd, &kAck, 1);
            (void)sent;
        }
        // This destroys the Peer, so after this line only the local handover and self are used.
        self->drop(peer);
        if (!handover) return G_SOURCE_REMOVE;
        auto deliver = self->on_handover_;  // the callback may end this listener
        if (deliver) deliver(std::move(handover->args), std::move(handover->cwd));
        return G_SOURCE_REMOVE;
    }

    void drop(Peer* peer) {
        // Erasing the unique_ptr runs ~Peer, which removes whatever watch or timeout is still
        // live.
        std::erase_if(peers_, [peer](const auto& p) { return p.get() == peer; });
    }

    Fd lock_;
    Fd socket_;
    std::string path_;
    OnHandover on_handover_;
    guint watch_ = 0;
    std::vector<std::unique_ptr<Peer>> peers_;
};

// Sends without blocking. When the socket is full, it polls for writability with what remains of
// the deadline. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
Status write_all(int fd, std::string_view data, SteadyClock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_text());
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= 0ms) return fail("the running instance does not take the hand-over");
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return ok();
}

// A poll timeout or error loops back to the deadline check. End of stream, or any byte other than
// the acknowledgement, counts as a refusal.
Status wait_for_ack(int fd, SteadyClock::time_point deadline) {
    while (true) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= 0ms) return fail("the running instance did not answer the hand-over");
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char answer = 0;
        ssize_t n = recv(fd, &answer, 1, MSG_DONTWAIT);
        if (n == 1 && answer == kAck) return ok();
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return fail("the running instance refused the hand-over");
    }
}

// The later start's side: best effort, the caller ends the process either way.
void hand_over(const sockaddr_un& address, const std::vector<std::string>& args,
               const std::string& cwd) {
    // A failed connect, such as no listener yet, waits and retries. Failing to make a socket at
    // all gives up at once.
    for (int look = 0; look < kLooks; ++look) {
        if (look > 0) std::this_thread::sleep_for(kLookInterval);
        Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return;
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            continue;
        }
        auto deadline = SteadyClock::now() + kHandoverLimit;
        if (!write_all(fd.get(), encode_handover({args, cwd}), deadline)) return;
        // Closing only the write side tells the listener no more is coming, while the read side
        // stays open for the acknowledgement.
        shutdown(fd.get(), SHUT_WR);
        (void)wait_for_ack(fd.get(), deadline);
        return;
    }
}

}  // namespace

Result<std::shared_ptr<void>> claim_single_instance(const std::string& identifier,
                                                    const std::vector<std::string>& args,
                                                    const std::string& cwd,
                                                    OnHandover on_handover) {
    auto dir = claim_dir(identifier);
    if (!dir) return dir.error();
    auto address = address_of(*dir + "/socket");
    if (!address) return address.error();

    std::string lock_path = *dir + "/lock";
    Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail("cannot open " + lock_path + ": " + errno_text());
    // With LOCK_NB, EWOULDBLOCK means another process holds the lock, which makes this start the
    // later one. Any other error is a failure.
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail("cannot lock " + lock_path + ": " + errno_text());
        hand_over(*address, args, cwd);
        // An empty pointer tells the caller to end.
        return std::shared_ptr<void>();
    }

    // The claim is ours: a socket left by an earlier instance that ended is stale.
    std::string path = address->sun_path;
    // bind fails on an existing file, so the old socket file must be removed first.
    unlink(path.c_str());
    Fd socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_fd) return fail("cannot make a socket: " + errno_text());
    if (bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(socket_fd.get(), SOMAXCONN) != 0) {
        return fail("cannot listen on " + path + ": " + errno_text());
    }
    // The lock descriptor moves into the Listener, so the claim lasts as long as the returned
    // pointer does. Dropping that pointer runs ~Listener.
    return std::shared_ptr<void>(std::make_shared<Listener>(std::move(lock), std::move(socket_fd),
                                                            path, std::move(on_handover)));
}

}  // namespace shell::gtk
