// The web process's half of the navigation rule: every hop of a page's main-frame document load
// is put to the UI process's navigation handler before its request leaves, and a refused one is
// cancelled, so a refused server never hears of it (no body, no cookie back, no waiting for it).

#include "shell/gtk/webext/navigation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "shell/gtk/navigation_wire.h"

namespace {

namespace navwire = shell::gtk::navwire;

// The UI process answers from its main loop; a busy one may take a while, but a page must not
// hang on one that never answers: then the hop is refused.
constexpr int kAnswerTimeoutMs = 15000;

// The one connection of this web process to the UI process that started it.
class Channel {
  public:
    ~Channel() { disconnect(); }

    // The handler's answer; none when there is no UI process to ask (the UI process then
    // judges the load at its response, as it does any load it was not asked about).
    std::optional<bool> ask(uint64_t page, bool redirect, const char* uri) {
        if (fd_ < 0 && !connect_to_parent()) return std::nullopt;
        const uint64_t seq = ++seq_;
        auto line = navwire::encode(navwire::Question{seq, page, redirect, uri});
        if (!line) return false;
        if (!send_all(*line)) {
            disconnect();
            return std::nullopt;
        }
        for (;;) {
            auto answer = read_answer();
            if (!answer) {
                disconnect();  // a late answer must not pass for the next one's
                return false;
            }
            if (answer->seq == seq) return answer->allow;
        }
    }

  private:
    bool connect_to_parent() {
        const std::string name = navwire::socket_name(long(getppid()));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.size() + 1 > sizeof(address.sun_path)) return false;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        // Only the process that started us answers: no other may squat the name.
        ucred peer{};
        socklen_t peer_length = sizeof(peer);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0 ||
            peer.pid != getppid()) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

    bool send_all(const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }

    std::optional<navwire::Answer> read_answer() {
        for (;;) {
            if (auto end = buffer_.find('\n'); end != buffer_.npos) {
                auto answer = navwire::decode_answer(std::string_view(buffer_).substr(0, end));
                buffer_.erase(0, end + 1);
                return answer;
            }
            pollfd watch{fd_, POLLIN, 0};
            const int ready = poll(&watch, 1, kAnswerTimeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[256];
            const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || buffer_.size() > 4096) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }

    int fd_ = -1;
    uint64_t seq_ = 0;
    std::string buffer_;
};

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer data) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri) return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    const char* page_uri = webkit_web_page_get_uri(page);
    const char* from =
        redirected_response ? webkit_uri_response_get_uri(redirected_response) : nullptr;
    if (!navwire::is_main_frame_hop(dest ? std::optional<std::string_view>(dest) : std::nullopt,
                                    page_uri ? page_uri : "", uri,
                                    from ? std::optional<std::string_view>(from) : std::nullopt)) {
        return FALSE;
    }
    auto allowed = static_cast<Channel*>(data)->ask(webkit_web_page_get_id(page),
                                                    redirected_response != nullptr, uri);
    if (allowed && !*allowed) webkit_uri_request_set_uri(request, navwire::kRefusedUri);
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer channel) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), channel);
}

}  // namespace

void watch_navigations(WebKitWebExtension* extension) {
    auto* channel = new Channel;
    g_object_set_data_full(G_OBJECT(extension), "shell-navigation-channel", channel,
                           [](gpointer data) { delete static_cast<Channel*>(data); });
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), channel);
}
