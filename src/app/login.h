#pragma once
// Sign-in through the system browser with a PKCE proof key: the pending attempt, its start and
// expiry, the waiting page in "page", the deep link that finishes it and the rule that keeps
// the sign-in site's own pages out of "page".

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app.h"
#include "shell/core/backend.h"

namespace zandrel {

struct PendingLogin {
    std::string verifier;  // 43 characters of base64url; fixed while pending
    shell::Clock::time_point started;
};

inline constexpr const char* kLoginPoisoned = "состояние входа";

// The sign-in state: at most one pending attempt, behind a lock.
struct Login : shell::Guarded<std::optional<PendingLogin>> {
    Login() : Guarded(std::nullopt, kLoginPoisoned) {}
};

inline constexpr std::string_view kLoginWaiting = "waiting";
inline constexpr std::string_view kLoginExpired = "expired";

// --- the proof key and the addresses
std::string make_verifier();                            // 32 random bytes, base64url unpadded
std::string pkce_challenge(std::string_view verifier);  // S256
std::string browser_sign_in_url(std::string_view sign_in, std::string_view challenge,
                                std::string_view scheme);
std::string finish_url(std::string_view sign_in, std::string_view code, std::string_view verifier);

// --- start and expiry
// The first configured deep-link scheme; none when it is missing or not a text.
std::optional<std::string> deep_link_scheme(const shell::App& app);
// Main thread: starts, restarts (after 3 s) or ignores the attempt.
void start_login(const shell::App& app);
// Body of one expiry thread: sleeps 300 s, then drops an attempt at least that old.
void watch_login_expiry(shell::App app);
// Any thread: shows the state ("waiting" or "expired") in "page", on the main thread.
void set_login_state(const shell::App& app, std::string_view state);
void show_login_state(const shell::App& app, std::string_view state);

// --- the deep link
// Acts on a sign-in deep link; anything else is ignored.
void handle_deep_link(const shell::App& app, const shell::Url& url);
// true when some byte is not an ASCII letter, digit, "-" or "_".
bool code_has_bad_char(std::string_view code);
// Main thread: "page" to the address; nothing when either is missing.
void navigate_page(const shell::App& app, const std::string& address);

// --- the navigation rule of "page"
// false: the navigation is cancelled (the sign-in starts, or the browser gets the address).
bool guard_sign_in_navigation(const shell::App& app, const shell::Url& target);

}  // namespace zandrel
