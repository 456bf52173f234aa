/*
 * Runs the UI side of the navigation socket on the GLib main loop. listen binds an abstract Unix
 * socket named after this process id, and the constructor watches it. accept_peers takes every
 * waiting connection from the same user and watches each one, and serve reads whole question
 * lines, asks judge_ and writes each answer in turn. Peers live in peers_ keyed by descriptor. A
 * peer's watch erases it once serve returns false, and the destructor removes every remaining
 * watch so that no callback reaches a destroyed channel.
 */
#include "shell/gtk/navigation_channel.h"

#include <errno.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "shell/gtk/navigation_wire.h"

namespace shell::gtk {

namespace {

// A question is one address: far below this.
constexpr size_t kMaxLine = 1 << 20;

}  // namespace

Result<std::unique_ptr<NavigationChannel>> NavigationChannel::listen(Judge judge) {
    const std::string name = navwire::socket_name(long(getpid()));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays zero, which makes the name abstract, so the name plus that leading byte
    // must fit. With no terminating zero, the length counts exactly the bytes used: a 21-byte name
    // gives offsetof(sun_path) + 22.
    if (name.size() + 1 > sizeof(address.sun_path)) return fail("navigation socket name too long");
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // Non-blocking, so accept4 and recv return at once when nothing is waiting instead of stalling
    // the main loop.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(std::string("navigation socket: ") + std::strerror(errno));
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        return fail("navigation socket " + name + ": " + std::strerror(errno));
    }
    return std::unique_ptr<NavigationChannel>(
        new NavigationChannel(std::move(fd), std::move(judge)));
}

NavigationChannel::NavigationChannel(UniqueFd listener, Judge judge)
    : listener_(std::move(listener)), judge_(std::move(judge)) {
    // this is passed raw, so the source must be removed before the channel is destroyed; the
    // destructor does that.
    listen_source_ = g_unix_fd_add(
        listener_.get(), G_IO_IN,
        [](int, GIOCondition, gpointer self) {
            static_cast<NavigationChannel*>(self)->accept_peers();
            return gboolean(G_SOURCE_CONTINUE);
        },
        this);
}

NavigationChannel::~NavigationChannel() {
    if (listen_source_) g_source_remove(listen_source_);
    for (auto& [fd, peer] : peers_) g_source_remove(peer->source);
}

void NavigationChannel::accept_peers() {
    for (;;) {
        // Accepts until accept4 fails (no more connections waiting), so one wake-up drains the
        // whole backlog.
        UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) return;
        // Our own user's processes only (the web processes run as we do).
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != getuid()) {
            // Leaving the loop body closes a foreign connection through its UniqueFd.
            continue;
        }
        auto record = std::make_unique<Peer>();
        // The key is read before the descriptor is moved into the record.
        const int key = fd.get();
        record->fd = std::move(fd);
        record->source = g_unix_fd_add(
            key, G_IO_IN,
            [](int fd, GIOCondition, gpointer self) {
                auto* channel = static_cast<NavigationChannel*>(self);
                auto it = channel->peers_.find(fd);
                // Looked up by descriptor on each wake-up; a peer no longer in the map ends its
                // watch.
                if (it == channel->peers_.end()) return gboolean(G_SOURCE_REMOVE);
                if (channel->serve(*it->second)) return gboolean(G_SOURCE_CONTINUE);
                channel->peers_.erase(it);  // its source goes with this answer
                return gboolean(G_SOURCE_REMOVE);
            },
            this);
        peers_[key] = std::move(record);
    }
}

bool NavigationChannel::serve(Peer& peer) {
    char chunk[4096];
    const ssize_t n = recv(peer.fd.get(), chunk, sizeof(chunk), 0);
    // An interrupted read or no data yet keeps the peer; any other error drops it.
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    // Zero bytes means the peer closed its end.
    if (n == 0) return false;
    peer.buffer.append(chunk, size_t(n));
    // Each complete line is answered in order. A partial tail stays in the buffer for the next
    // read.
    for (size_t end; (end = peer.buffer.find('\n')) != std::string::npos;) {
        auto question = navwire::decode_question(std::string_view(peer.buffer).substr(0, end));
        peer.buffer.erase(0, end + 1);
        // One malformed line drops the whole peer.
        if (!question) return false;
        // The web process waits for this answer: it is never left without one.
        const bool allow = judge_(question->page, question->redirect, question->uri);
        const std::string answer = navwire::encode(navwire::Answer{question->seq, allow});
        // A few bytes on a local socket the peer reads next: they fit its buffer at once.
        if (send(peer.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL) !=
            ssize_t(answer.size())) {
            return false;
        }
    }
    // A tail longer than kMaxLine with no line feed drops the peer, so the buffer cannot grow
    // without bound.
    return peer.buffer.size() <= kMaxLine;
}

}  // namespace shell::gtk
