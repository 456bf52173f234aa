/*
 * Runs the browser sign-in. start_login makes or reuses a PKCE verifier held in the shared Login
 * state, opens the sign-in site with its S256 challenge and shows the waiting page. A separate
 * thread then clears the attempt once it is 300 seconds old. The site returns through a deep link
 * carrying a code, and handle_deep_link takes the pending verifier out of the state and sends
 * "page" to the finish address with both. Every read or change of the pending attempt happens
 * under the Login lock, and the changes to "page" made here are posted to the main thread.
 * guard_sign_in_navigation keeps the sign-in site's other pages out of "page".
 */
#include "app/login.h"

#include <chrono>

#include "app/main_window.h"
#include "app/sites.h"
#include "shell/core/platform.h"
#include "shell/text/url.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;

constexpr size_t kVerifierBytes = 32;
constexpr int64_t kRestartAfterSeconds = 3;
constexpr std::chrono::seconds kExpiry = 300s;
constexpr size_t kMaxCode = 128;

// Whole seconds since an instant; a clock that went back counts as none.
int64_t whole_seconds_since(const shell::App& app, shell::Clock::time_point instant) {
    // Example: a start 2.9 s ago gives 0, so a restart needs a full 3 s; a time point in the
    // future also gives 0.
    const auto elapsed = app.now() - instant;
    if (elapsed <= shell::Clock::duration::zero()) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

// The verifier of the attempt to (re)open in the browser; none when the start is ignored.
std::optional<std::string> take_start(const shell::App& app) {
    // The lock is held for the whole decision, so two concurrent starts cannot both create or
    // restart an attempt.
    auto login = app.state<Login>()->lock();
    auto& pending = *login;
    if (!pending) {
        // A new attempt gets a fresh verifier, while a restart keeps it and only moves started, so
        // every reopened browser gets the same challenge.
        pending = PendingLogin{make_verifier(), app.now()};
    } else if (whole_seconds_since(app, pending->started) < kRestartAfterSeconds) {
        return std::nullopt;
    } else {
        pending->started = app.now();
    }
    return pending->verifier;
}

// The code of a sign-in deep link; none when the link is not one.
std::optional<std::string> sign_in_code(const shell::Url& url, const std::string& scheme) {
    if (url.scheme() != scheme) return std::nullopt;
    const auto host = url.host();
    if (!host || *host != "auth") return std::nullopt;
    const auto query = url.query();
    if (!query) return std::nullopt;
    // Only the first "code" pair decides: if it is empty, longer than 128 bytes or holds another
    // character, the link is refused even when a later code would pass.
    for (auto& [name, value] : shell::parse_form_urlencoded(*query)) {
        if (name != "code") continue;
        if (value.empty() || value.size() > kMaxCode || code_has_bad_char(value)) {
            return std::nullopt;
        }
        return std::move(value);
    }
    return std::nullopt;
}

// The path without its trailing slashes and one leading language prefix.
std::string_view sign_in_path_rest(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    // One prefix is removed as plain text after trailing slashes go: "/en/login/" becomes
    // "/login", and "/ru" becomes "".
    if (path.size() >= 3 && (path.starts_with("/ru") || path.starts_with("/en"))) {
        path.remove_prefix(3);
    }
    return path;
}

}  // namespace

std::string make_verifier() {
    // 32 bytes encode to 43 unpadded base64url characters.
    return shell::base64url(shell::random_bytes(kVerifierBytes));
}

std::string pkce_challenge(std::string_view verifier) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(verifier.data());
    // The challenge is the base64url of the SHA-256 of the verifier's text.
    return shell::base64url(shell::sha256({bytes, verifier.size()}));
}

// Nothing is escaped: challenge, code and verifier are URL-safe, the scheme is as configured.
std::string browser_sign_in_url(std::string_view sign_in, std::string_view challenge,
                                std::string_view scheme) {
    return std::string(sign_in) + "/login?desktop=" + std::string(challenge) +
           "&app=" + std::string(scheme);
}

std::string finish_url(std::string_view sign_in, std::string_view code, std::string_view verifier) {
    // Code and verifier travel in the fragment, which browsers keep out of the HTTP request.
    return std::string(sign_in) + "/desktop/finish#code=" + std::string(code) +
           "&verifier=" + std::string(verifier);
}

std::optional<std::string> deep_link_scheme(const shell::App& app) {
    // Follows deep-link, then desktop, then schemes in the plugin configuration; a missing or
    // mistyped level at any point gives none.
    const auto* section = app.plugin_config("deep-link");
    if (!section || !section->is_object()) return std::nullopt;
    auto desktop = section->find("desktop");
    if (desktop == section->end() || !desktop->is_object()) return std::nullopt;
    auto schemes = desktop->find("schemes");
    if (schemes == desktop->end() || !schemes->is_array() || schemes->empty()) {
        return std::nullopt;
    }
    const auto& first = schemes->front();
    if (!first.is_string()) return std::nullopt;
    return first.get<std::string>();
}

void start_login(const shell::App& app) {
    // Without a scheme there is no return address to give the site, so nothing starts and the
    // state is untouched.
    const auto scheme = deep_link_scheme(app);
    if (!scheme) return;
    const auto verifier = take_start(app);
    if (!verifier) return;
    const std::string challenge = pkce_challenge(*verifier);
    const std::string url =
        browser_sign_in_url(site_origin(app.config(), "id"), challenge, *scheme);
    (void)app.open_url(url);
    set_login_state(app, kLoginWaiting);
    // One expiry thread per accepted start or restart; each checks the attempt's age itself, so an
    // earlier thread leaves alone an attempt restarted since.
    if (!app.spawn_thread([app] { watch_login_expiry(app); })) {
        shell::fatal("поток ожидания входа не запустился");
    }
}

void watch_login_expiry(shell::App app) {
    if (!app.sleep(kExpiry)) return;  // the program is ending
    bool expired = false;
    {
        auto login = app.state<Login>()->lock();
        auto& pending = *login;
        // Age counts from started, which a restart moves forward, so only the latest start decides
        // expiry.
        if (pending && whole_seconds_since(app, pending->started) >= kExpiry.count()) {
            pending.reset();
            expired = true;
        }
    }
    if (expired) set_login_state(app, kLoginExpired);
}

void set_login_state(const shell::App& app, std::string_view state) {
    (void)app.post([app, state = std::string(state)] { show_login_state(app, state); });
}

void show_login_state(const shell::App& app, std::string_view state) {
    auto page = app.webview("page");
    auto bar = app.webview("bar");
    if (!page || !bar) return;
    auto base = bar->url();
    if (!base) return;
    auto target = shell::Url::parse("login.html#" + std::string(state), *base);
    if (!target) return;
    (void)page->navigate(*target);
}

void handle_deep_link(const shell::App& app, const shell::Url& url) {
    const auto scheme = deep_link_scheme(app);
    if (!scheme) return;
    const auto code = sign_in_code(url, *scheme);
    if (!code) return;
    // The window is shown for any valid sign-in link, even when no attempt is pending.
    show_main_window(app);
    std::optional<PendingLogin> taken;
    {
        auto login = app.state<Login>()->lock();
        // swap moves the attempt out and leaves the state empty, so a verifier is sent at most
        // once and a second link finds nothing.
        taken.swap(*login);
    }
    // Stops when no attempt is pending, for instance after expiry or an earlier link.
    if (!taken) return;
    const std::string finish = finish_url(site_origin(app.config(), "id"), *code, taken->verifier);
    (void)app.post([app, finish] { navigate_page(app, finish); });
}

bool code_has_bad_char(std::string_view code) {
    for (const char c : code) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                             (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        if (!allowed) return true;
    }
    return false;
}

void navigate_page(const shell::App& app, const std::string& address) {
    auto page = app.webview("page");
    auto url = shell::Url::parse(address);
    if (!page || !url) return;
    (void)page->navigate(*url);
}

bool guard_sign_in_navigation(const shell::App& app, const shell::Url& target) {
    const auto sign_in = shell::Url::parse(site_origin(app.config(), "id"));
    // The configured sign-in origin must parse; otherwise the program stops here.
    if (!sign_in) shell::fatal("адрес входа");
    // Navigations to other origins are outside this rule and proceed.
    if (!target.origin().same_origin(sign_in->origin())) return true;
    const std::string path = target.path();
    const std::string_view rest = sign_in_path_rest(path);
    // The finish page is the only sign-in page allowed to load in "page", since handle_deep_link
    // sends it there.
    if (rest == "/desktop/finish") return true;
    // Login, register and the site root ("/en/" trims to "") start the browser flow instead; any
    // other page on that origin opens in the system browser.
    if (rest == "/login" || rest == "/register" || rest.empty()) {
        start_login(app);
    } else {
        (void)app.open_url(target.href());
    }
    return false;
}

}  // namespace zandrel
