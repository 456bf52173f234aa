#pragma once
// The navigation channel between the web-process extension and the UI process. The extension
// sees each request of a page before it leaves; for every hop of the main frame's document load
// (the first request and each redirect) it asks the UI process, whose navigation handler
// answers, and waits: a refused hop is cancelled before anything is sent. Header-only and free
// of GLib, so that the extension (built on its own) and the back end share it.
//
// One line each way on a stream socket: the question "SEQ PAGE HOP URI\n", the answer
// "SEQ a\n" (allow) or "SEQ r\n" (refuse). HOP is "f" for a first request, "r" for a redirect.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk::navwire {

struct Question {
    uint64_t seq = 0;
    uint64_t page = 0;  // the web page's identifier, the web view's page id
    bool redirect = false;
    std::string uri;
};

struct Answer {
    uint64_t seq = 0;
    bool allow = false;
};

// The abstract socket (no file) the UI process of that pid listens on.
inline std::string socket_name(long ui_pid) {
    return "shell-navigation-" + std::to_string(ui_pid);
}

// What a refused hop's request is sent to instead: an address of no scheme WebKit loads, so the
// load fails at once, with nothing sent anywhere, and the page stays where it was. (A request
// cancelled outright would have WebKit show an empty document in its place.)
inline constexpr const char* kRefusedUri = "shell-refused:navigation";

namespace detail {

inline std::optional<uint64_t> number(std::string_view& text) {
    uint64_t value = 0;
    size_t used = 0;
    while (used < text.size() && text[used] >= '0' && text[used] <= '9') {
        const uint64_t digit = uint64_t(text[used] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++used;
    }
    if (used == 0 || used > 20 || used == text.size() || text[used] != ' ') return std::nullopt;
    text.remove_prefix(used + 1);
    return value;
}

inline bool clean(std::string_view uri) {
    return !uri.empty() && uri.find_first_of(std::string_view("\n\r\0", 3)) == uri.npos;
}

}  // namespace detail

// None for an address that cannot travel on one line (no request address holds a line break).
inline std::optional<std::string> encode(const Question& question) {
    if (!detail::clean(question.uri)) return std::nullopt;
    return std::to_string(question.seq) + ' ' + std::to_string(question.page) + ' ' +
           (question.redirect ? 'r' : 'f') + ' ' + question.uri + '\n';
}

// A line without its line feed.
inline std::optional<Question> decode_question(std::string_view line) {
    Question question;
    auto seq = detail::number(line);
    if (!seq) return std::nullopt;
    auto page = detail::number(line);
    if (!page) return std::nullopt;
    if (line.size() < 2 || (line[0] != 'f' && line[0] != 'r') || line[1] != ' ') {
        return std::nullopt;
    }
    question.redirect = line[0] == 'r';
    line.remove_prefix(2);
    if (!detail::clean(line)) return std::nullopt;
    question.seq = *seq;
    question.page = *page;
    question.uri = std::string(line);
    return question;
}

inline std::string encode(const Answer& answer) {
    return std::to_string(answer.seq) + (answer.allow ? " a\n" : " r\n");
}

inline std::optional<Answer> decode_answer(std::string_view line) {
    auto seq = detail::number(line);
    if (!seq || line.size() != 1 || (line[0] != 'a' && line[0] != 'r')) return std::nullopt;
    return Answer{*seq, line[0] == 'a'};
}

// Whether a request the web page is about to send is a hop of its main frame's document load.
// The fetch destination tells where WebKit gives one (secure addresses): "document" is the main
// frame, anything else (an iframe's "iframe", a subresource's) is not. Without it the page's
// address decides: while the main frame loads, the page has the provisional document's address,
// which is the first request's own address and, at a redirect, the address that answered it.
inline bool is_main_frame_hop(std::optional<std::string_view> fetch_dest, std::string_view page_uri,
                              std::string_view request_uri,
                              std::optional<std::string_view> redirected_from) {
    if (fetch_dest) return *fetch_dest == "document";
    auto without_fragment = [](std::string_view uri) { return uri.substr(0, uri.find('#')); };
    const std::string_view hop = redirected_from ? *redirected_from : request_uri;
    return !page_uri.empty() && without_fragment(page_uri) == without_fragment(hop);
}

}  // namespace shell::gtk::navwire
