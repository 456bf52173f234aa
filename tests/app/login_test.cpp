// Sign-in through the system browser on the simulated back end: the start and its 3 s rule, the
// expiry 300 s after the latest start on the test clock, the waiting page in "page", the deep
// link that finishes the attempt, and the navigation rule of "page".

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/login.h"
#include "app/main.h"
#include "app/site_views.h"
#include "app/sites.h"
#include "shell/text/url.h"
#include "sim/sim.h"
#include "zandrel_assets.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;
using zandrel::PendingLogin;

// kWaiting and kExpired are the login page states the sign-in code shows in "page". kElsewhere is
// a value only leave_page writes, so a start that is refused leaves it visible.
const std::string kWaiting = "app://localhost/login.html#waiting";
const std::string kExpired = "app://localhost/login.html#expired";
const std::string kElsewhere = "about:blank#elsewhere";
// The requests one bring-forward of "main" makes, in their order.
const std::vector<std::string> kForward = {"unminimize", "show", "focus"};

using ConfigEdit = std::function<void(shell::AppConfig&)>;

// A back end whose opener always fails.
struct NoBrowserSim : sim::SimBackend {
    // Records the address before failing, so tests can see that an open was attempted.
    shell::Status open_url(const std::string& url) override {
        opened_urls.push_back(url);
        return shell::Error{"no default browser"};
    }
};

// The program's own builder on a simulated back end, with its configuration edited first.
shell::App build_program(const ConfigEdit& edit, std::unique_ptr<sim::SimBackend> backend,
                         const sim::TempDir& home) {
    // Each program gets its own temporary config home.
    backend->config_home_dir = home.path;
    auto context = zandrel::build_app_context(zandrel_assets(), backend->icon_size);
    // The edit is applied before make_builder, so the built program sees the edited configuration.
    if (edit) edit(context.config);
    auto built = zandrel::make_builder(std::move(backend)).build(std::move(context));
    if (!built) throw std::runtime_error(built.error().message);
    return *built;
}

// The whole program on the simulated back end, set up, with "main", "bar" and "page" built.
class SignIn {
  public:
    // The members are declared in the order home, sim, app. home is therefore built before
    // build_program reads home.path, and sim binds to the back end before it is moved.
    explicit SignIn(const ConfigEdit& edit = {},
                    std::unique_ptr<sim::SimBackend> backend = std::make_unique<sim::SimBackend>())
        : sim(*backend), app(build_program(edit, std::move(backend), home)) {
        shell::start(app);
        sim.pump();
        if (!sim.webviews.contains("page") || !sim.webviews.contains("bar")) {
            throw std::runtime_error("the main window was not built");
        }
        // Cleared so main_requests shows only what the tests cause.
        sim.windows.at("main").requests.clear();
    }
    // The expiry threads hold the app: end them first.
    ~SignIn() { sim.stop_threads(); }
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    std::string& page() { return sim.webviews.at("page").url; }
    const std::vector<std::string>& main_requests() { return sim.windows.at("main").requests; }
    // Copies the pending attempt out of the locked Login state.
    std::optional<PendingLogin> pending() { return *app.state<zandrel::Login>()->lock(); }
    // The sign-in origin comes from the configured "id" site.
    std::string sign_in() { return zandrel::site_origin(app.config(), "id"); }
    // The challenge of the latest browser sign-in address.
    std::string challenge() {
        if (sim.opened_urls.empty()) return "";
        const std::string& url = sim.opened_urls.back();
        // In "…/login?desktop=XYZ&app=zandrel", the 8 skips "desktop=" and the value ends at the
        // next "&" (or at the end of the address), giving "XYZ".
        const auto from = url.find("desktop=");
        if (from == std::string::npos) return "";
        return url.substr(from + 8, url.find('&', from) - from - 8);
    }
    // "page" somewhere else, so that the next state change shows.
    void leave_page() { page() = kElsewhere; }
    // A start on the main thread, then the loop's turn ends: the expiry thread reaches its sleep.
    void start() {
        zandrel::start_login(app);
        sim.pump();
    }
    // Simulates a second launch with the program path and one argument.
    void deep_link(const std::string& link) { sim.second_instance({"/usr/bin/zandrel", link}); }

    sim::TempDir home;
    sim::SimBackend& sim;
    shell::App app;
};

void set_schemes(shell::AppConfig& config, Json schemes) {
    // Writes deep-link.desktop.schemes, the value deep_link_scheme takes its first entry from.
    config.plugins["deep-link"] = {{"desktop", {{"schemes", std::move(schemes)}}}};
}

// The base64url alphabet without "=" padding.
bool is_base64url(const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
               "0123456789-_") == std::string::npos;
}

// --- the proof key ---------------------------------------------------------------------------

TEST(ProofKey, TheChallengeIsTheS256ValueOfRfc7636sExample) {
    // A fixed verifier must map to its known S256 challenge.
    EXPECT_EQ(zandrel::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// 64 fresh verifiers, checked against every earlier one for repeats. A challenge is a 32-byte
// SHA-256 digest, which is 43 characters in unpadded base64url.
TEST(ProofKey, VerifiersAre43CharactersOfBase64urlAndNeverRepeat) {
    std::vector<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string verifier = zandrel::make_verifier();
        const std::string challenge = zandrel::pkce_challenge(verifier);
        EXPECT_EQ(verifier.size(), 43u) << verifier;
        EXPECT_EQ(challenge.size(), 43u) << challenge;
        EXPECT_TRUE(is_base64url(verifier)) << verifier;
        EXPECT_TRUE(is_base64url(challenge)) << challenge;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), verifier), 0) << verifier;
        seen.push_back(verifier);
    }
}

// --- start -----------------------------------------------------------------------------------

TEST(SignInStart, OpensTheBrowserShowsWaitingAndArmsOneExpiry) {
    SignIn s;
    // Counted after setup, so only threads started by sign-in are compared.
    const int threads = s.sim.threads_started;
    // No pump here: the pending attempt, the browser open and the page change are all visible
    // right away.
    zandrel::start_login(s.app);

    const auto pending = s.pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->verifier.size(), 43u);
    EXPECT_TRUE(is_base64url(pending->verifier));
    // started is the simulated clock's current time.
    EXPECT_EQ(pending->started, s.sim.now());
    // One "/" between the origin and "login"; the scheme as configured after "&app=".
    EXPECT_EQ(s.sim.opened_urls, std::vector<std::string>{
                                     "https://id.zandrel.test/login?desktop=" +
                                     zandrel::pkce_challenge(pending->verifier) + "&app=zandrel"});
    EXPECT_EQ(s.page(), kWaiting);
    EXPECT_EQ(s.sim.threads_started, threads + 1);
    // Starting sign-in brings nothing forward.
    EXPECT_TRUE(s.main_requests().empty());
}

// The command is invoked from the local origin, as the page would call it.
TEST(SignInStart, TheCommandStartsAndAnswersNull) {
    SignIn s;
    auto answer = s.sim.invoke("page", shell::LocalOrigin{}, "login_start");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(nullptr));
    EXPECT_TRUE(s.pending());
    EXPECT_EQ(s.sim.opened_urls.size(), 1u);
    EXPECT_EQ(s.page(), kWaiting);
}

// A second start counts only 3 s or more after the first: 2999 ms is ignored, 3 s restarts. A
// restart reuses the verifier, so the same address opens again, started moves forward, and one
// more expiry thread starts.
TEST(SignInStart, ARestartNeedsThreeWholeSecondsAndKeepsTheVerifier) {
    struct Case {
        std::chrono::milliseconds after;
        bool restarted;
    };
    for (const Case& c : {Case{0ms, false}, Case{2s, false}, Case{2999ms, false}, Case{3s, true},
                          Case{3999ms, true}, Case{250s, true}}) {
        SCOPED_TRACE(c.after.count());
        SignIn s;
        zandrel::start_login(s.app);
        const auto first = *s.pending();
        const std::string challenge = s.challenge();
        const int threads = s.sim.threads_started;
        s.sim.advance(c.after);
        // Moving "page" away lets the test see whether the second start showed the waiting page.
        s.leave_page();

        zandrel::start_login(s.app);
        const auto now = *s.pending();
        EXPECT_EQ(now.verifier, first.verifier);
        if (c.restarted) {
            EXPECT_EQ(now.started, first.started + c.after);
            ASSERT_EQ(s.sim.opened_urls.size(), 2u);
            EXPECT_EQ(s.sim.opened_urls[1], s.sim.opened_urls[0]);
            EXPECT_EQ(s.challenge(), challenge);
            EXPECT_EQ(s.page(), kWaiting);
            EXPECT_EQ(s.sim.threads_started, threads + 1);
        } else {
            EXPECT_EQ(now.started, first.started);
            EXPECT_EQ(s.sim.opened_urls.size(), 1u);
            EXPECT_EQ(s.page(), kElsewhere);
            EXPECT_EQ(s.sim.threads_started, threads);
        }
    }
}

// A failed browser open still leaves an attempt pending, shows the waiting page and starts the
// expiry thread.
TEST(SignInStart, AFailingBrowserStillShowsWaitingAndArmsTheExpiry) {
    SignIn s({}, std::make_unique<NoBrowserSim>());
    const int threads = s.sim.threads_started;
    zandrel::start_login(s.app);
    EXPECT_EQ(s.sim.opened_urls.size(), 1u);
    EXPECT_TRUE(s.pending());
    EXPECT_EQ(s.page(), kWaiting);
    EXPECT_EQ(s.sim.threads_started, threads + 1);
}

// Each configuration lacks a usable first scheme. Start, the command, navigation and a deep link
// then change nothing: no attempt, no browser, no thread, no page change.
TEST(SignInStart, WithoutAFirstSchemeNothingHappensAnywhere) {
    const std::vector<std::pair<const char*, ConfigEdit>> configs = {
        {"no deep-link entry", [](shell::AppConfig& c) { c.plugins.erase("deep-link"); }},
        {"deep-link not an object", [](shell::AppConfig& c) { c.plugins["deep-link"] = 1; }},
        {"no desktop", [](shell::AppConfig& c) { c.plugins["deep-link"] = Json::object(); }},
        {"desktop a list",
         [](shell::AppConfig& c) {
             c.plugins["deep-link"] = {{"desktop", Json::array({"zandrel"})}};
         }},
        {"no schemes",
         [](shell::AppConfig& c) {
             c.plugins["deep-link"] = {{"desktop", Json::object()}};
         }},
        {"schemes a text", [](shell::AppConfig& c) { set_schemes(c, "zandrel"); }},
        {"schemes empty", [](shell::AppConfig& c) { set_schemes(c, Json::array()); }},
        {"first not a text",
         [](shell::AppConfig& c) {
             set_schemes(c, {1, "zandrel"});
         }},
        {"first null",
         [](shell::AppConfig& c) {
             set_schemes(c, {nullptr, "zandrel"});
         }},
    };
    for (const auto& [name, edit] : configs) {
        SCOPED_TRACE(name);
        SignIn s(edit);
        EXPECT_EQ(zandrel::deep_link_scheme(s.app), std::nullopt);
        const std::string dashboard = s.page();
        const int threads = s.sim.threads_started;

        zandrel::start_login(s.app);
        EXPECT_TRUE(s.sim.invoke("page", shell::LocalOrigin{}, "login_start").ok);
        // The navigation rule still refuses the sign-in page.
        EXPECT_FALSE(s.sim.navigate_from_page("page", s.sign_in() + "/login"));
        // With no scheme configured, even a well-formed link finishes nothing.
        zandrel::handle_deep_link(s.app, *shell::Url::parse("zandrel://auth?code=abc"));
        s.sim.pump();

        EXPECT_FALSE(s.pending());
        EXPECT_TRUE(s.sim.opened_urls.empty());
        EXPECT_EQ(s.page(), dashboard);
        EXPECT_EQ(s.sim.threads_started, threads);
        EXPECT_TRUE(s.main_requests().empty());
    }
}

// Only the first configured scheme appears after "&app=".
TEST(SignInStart, LaterSchemesAreNeverUsed) {
    SignIn s([](shell::AppConfig& c) { set_schemes(c, {"zandrel-beta", "zandrel"}); });
    EXPECT_EQ(zandrel::deep_link_scheme(s.app), "zandrel-beta");
    zandrel::start_login(s.app);
    ASSERT_EQ(s.sim.opened_urls.size(), 1u);
    EXPECT_TRUE(s.sim.opened_urls[0].ends_with("&app=zandrel-beta")) << s.sim.opened_urls[0];
}

TEST(SignInState, IsShownBesideTheBarAndSkippedWithoutBarOrPage) {
    SignIn s;
    s.sim.webviews.at("bar").url = "app://localhost/sub/bar.html?x#y";
    zandrel::show_login_state(s.app, zandrel::kLoginExpired);
    EXPECT_EQ(s.page(), "app://localhost/sub/login.html#expired");

    // Without "bar" or without "page", the browser still opens, and a page that exists keeps its
    // address.
    for (const char* missing : {"bar", "page"}) {
        SCOPED_TRACE(missing);
        SignIn t;
        t.leave_page();
        const std::string before = t.page();
        t.sim.webviews.erase(missing);
        zandrel::start_login(t.app);
        EXPECT_EQ(t.sim.opened_urls.size(), 1u);
        if (t.sim.webviews.contains("page")) {
            EXPECT_EQ(t.page(), before);
        }
    }
}

// --- expiry ----------------------------------------------------------------------------------

TEST(SignInExpiry, ThreeHundredSecondsAfterTheLatestStart) {
    // Expiry is 300 s after the latest counted start. Restarts at 3 s and 250 s give 550 s. A
    // start at 2 s is ignored, so expiry stays at 300 s.
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> starts;  // on the test clock, the first at 0
        std::chrono::seconds expires;
        size_t browser_opened;
    };
    for (const Case& c :
         {Case{"one start", {0s}, 300s, 1}, Case{"restart at 100 s", {0s, 100s}, 400s, 2},
          Case{"restarts at 3 s and 250 s", {0s, 3s, 250s}, 550s, 3},
          Case{"a start ignored at 2 s", {0s, 2s}, 300s, 1}}) {
        SCOPED_TRACE(c.name);
        SignIn s;
        std::chrono::seconds now = 0s;
        for (auto at : c.starts) {
            // Advances by the gap since the previous start.
            s.sim.advance(at - now);
            now = at;
            s.start();
        }
        const std::string verifier = s.pending()->verifier;
        // One second before expiry the attempt is still pending.
        s.sim.advance(c.expires - now - 1s);
        EXPECT_TRUE(s.pending());
        EXPECT_EQ(s.page(), kWaiting);

        s.sim.advance(1s);
        EXPECT_FALSE(s.pending());
        EXPECT_EQ(s.page(), kExpired);
        EXPECT_EQ(s.sim.opened_urls.size(), c.browser_opened);

        // A start after the expiry is a new attempt.
        s.sim.advance(100s);
        s.start();
        ASSERT_TRUE(s.pending());
        EXPECT_NE(s.pending()->verifier, verifier);
        EXPECT_NE(s.challenge(), zandrel::pkce_challenge(verifier));
        EXPECT_EQ(s.page(), kWaiting);
        s.sim.advance(299s);
        EXPECT_EQ(s.page(), kWaiting);
        s.sim.advance(1s);
        EXPECT_EQ(s.page(), kExpired);
    }
}

TEST(SignInExpiry, ADeepLinkLeavesNothingToExpire) {
    SignIn s;
    s.start();
    const std::string verifier = s.pending()->verifier;
    s.sim.advance(60s);
    s.deep_link("zandrel://auth?code=abc");
    // The finish address carries the code and the verifier in its fragment.
    const std::string finish = s.sign_in() + "/desktop/finish#code=abc&verifier=" + verifier;
    EXPECT_EQ(s.page(), finish);

    // Long past the old expiry, nothing changes: the link consumed the attempt.
    s.sim.advance(600s);
    EXPECT_EQ(s.page(), finish);
    EXPECT_FALSE(s.pending());
    s.start();
    ASSERT_TRUE(s.pending());
    EXPECT_NE(s.pending()->verifier, verifier);
}

TEST(SignInExpiry, AnOlderThreadLeavesAYoungerAttemptAlone) {
    // Started, taken by the link at 60 s, started again at 200 s: the first thread wakes at
    // 300 s to an attempt 100 s old.
    SignIn s;
    s.start();
    s.sim.advance(60s);
    s.deep_link("zandrel://auth?code=abc");
    s.sim.advance(140s);
    s.start();
    // At 300 s the first thread wakes; the attempt started at 200 s stays.
    s.sim.advance(100s);
    EXPECT_TRUE(s.pending());
    EXPECT_EQ(s.page(), kWaiting);
    // At 499 s the page still shows waiting; at 500 s (200 + 300) the attempt expires.
    s.sim.advance(199s);
    EXPECT_EQ(s.page(), kWaiting);
    s.sim.advance(1s);
    EXPECT_FALSE(s.pending());
    EXPECT_EQ(s.page(), kExpired);
}

TEST(SignInExpiry, AFailingBrowserStillExpires) {
    SignIn s({}, std::make_unique<NoBrowserSim>());
    s.start();
    s.sim.advance(300s);
    EXPECT_FALSE(s.pending());
    EXPECT_EQ(s.page(), kExpired);
}

// --- the deep link ---------------------------------------------------------------------------

TEST(SignInDeepLink, TheLinkTable) {
    // 128 characters is the longest code accepted; 129 is refused.
    const std::string letters128(128, 'a');
    struct Case {
        std::string link;
        std::optional<std::string> code;  // none: ignored
    };
    // As the table shows, the scheme ignores case and the host does not. Names and values are
    // percent-decoded, and "+" is not turned into a space but refused. Only the first "code" pair
    // counts, so an empty first code is ignored even when a valid one follows.
    const std::vector<Case> cases = {
        {"zandrel://auth?code=abc", "abc"},
        {"ZANDREL://auth?code=abc", "abc"},
        {"zandrel://AUTH?code=abc", std::nullopt},
        {"zandrel://auth/x?code=abc", "abc"},
        {"zandrel://auth?x=1&code=Ab-_9", "Ab-_9"},
        {"zandrel://auth?code=&code=abc", std::nullopt},
        {"zandrel://auth?%63ode=abc", "abc"},
        {"zandrel://auth?code=ab%2Dc", "ab-c"},
        {"zandrel://auth?code=ab+c", std::nullopt},
        {"zandrel://auth?code=" + letters128, letters128},
        {"zandrel://auth?code=" + letters128 + "a", std::nullopt},
        {"zandrel://auth", std::nullopt},
        // Not examined: port, user, fragment, later pairs; the first "code" pair decides.
        {"zandrel://user:pw@auth:99/p?code=abc&code=xyz#frag", "abc"},
        {"zandrel://auth?code=bad!&code=abc", std::nullopt},
        {"zandrel://auth?code", std::nullopt},
        {"zandrel://auth?Code=abc", std::nullopt},
        {"zandrel://auth?code=abc=d", std::nullopt},
        {"zandrel://auth.example?code=abc", std::nullopt},
        {"zandrel:auth?code=abc", std::nullopt},
        {"zandrel:///auth?code=abc", std::nullopt},
        {"zandrelx://auth?code=abc", std::nullopt},
        {"https://auth?code=abc", std::nullopt},
        // Hostile links: long, control characters, broken escapes, NUL, non-ASCII.
        {"zandrel://auth?code=" + std::string(10000, 'a'), std::nullopt},
        {"zandrel://auth?x=" + std::string(10000, '%') + "&code=abc", "abc"},
        {"zandrel://auth?code=ab%00c", std::nullopt},
        {"zandrel://auth?code=ab%0Ac", std::nullopt},
        {"zandrel://auth?code=ab\x01"
         "c",
         std::nullopt},
        {"zandrel://auth?code=ab\x7f"
         "c",
         std::nullopt},
        {"zandrel://auth?code=ab%zzc", std::nullopt},
        {"zandrel://auth?code=ab%", std::nullopt},
        {"zandrel://auth?code=%FF%FE", std::nullopt},
        {"zandrel://auth?code=%C3%A9", std::nullopt},
        {"zandrel://auth?code=абв", std::nullopt},
        {"zandrel://auth?code=%25", std::nullopt},
        // The URL parser drops tabs and newlines before anything else sees them.
        {"zandrel://auth?code=ab\tc\n", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.substr(0, 80));
        SignIn s;
        // Each link is tried against a fresh, pending attempt.
        zandrel::start_login(s.app);
        const std::string verifier = s.pending()->verifier;
        s.deep_link(c.link);
        if (c.code) {
            EXPECT_FALSE(s.pending());
            EXPECT_EQ(s.page(),
                      s.sign_in() + "/desktop/finish#code=" + *c.code + "&verifier=" + verifier);
            // Forward twice: by the link, then by the second start itself.
            std::vector<std::string> twice = kForward;
            twice.insert(twice.end(), kForward.begin(), kForward.end());
            EXPECT_EQ(s.main_requests(), twice);
        } else {
            // An ignored link leaves the attempt and the waiting page; main comes forward only
            // from the second launch.
            EXPECT_TRUE(s.pending());
            EXPECT_EQ(s.page(), kWaiting);
            EXPECT_EQ(s.main_requests(), kForward);  // the second start alone
        }
    }
}

TEST(SignInDeepLink, ANulInsideTheEventIsIgnored) {
    SignIn s;
    zandrel::start_login(s.app);
    // The explicit length of 24 keeps the NUL inside the string, and dump escapes it in the JSON
    // text.
    zandrel::on_deep_link_urls(s.app,
                               Json::array({std::string("zandrel://auth?code=ab\0c", 24)}).dump());
    s.sim.pump();
    EXPECT_TRUE(s.pending());
    EXPECT_EQ(s.page(), kWaiting);
    EXPECT_TRUE(s.main_requests().empty());
}

// With no attempt pending, a valid link only brings main forward, and the page stays on the
// dashboard.
TEST(SignInDeepLink, WithNothingPendingOnlyBringsMainForward) {
    SignIn s;
    const std::string dashboard = s.page();
    zandrel::handle_deep_link(s.app, *shell::Url::parse("zandrel://auth?code=abc"));
    s.sim.pump();
    EXPECT_EQ(s.main_requests(), kForward);
    EXPECT_EQ(s.page(), dashboard);
}

// Both links come in one event; only the first code is used, and the bring-forwards come from the
// event and from the second start.
TEST(SignInDeepLink, TwoLinksInOneEventFinishOnceWithTheFirstCode) {
    SignIn s;
    zandrel::start_login(s.app);
    const std::string verifier = s.pending()->verifier;
    s.leave_page();
    zandrel::on_deep_link_urls(
        s.app, Json::array({"zandrel://auth?code=first", "zandrel://auth?code=second"}).dump());
    s.sim.pump();
    EXPECT_EQ(s.page(), s.sign_in() + "/desktop/finish#code=first&verifier=" + verifier);
    std::vector<std::string> twice = kForward;
    twice.insert(twice.end(), kForward.begin(), kForward.end());
    EXPECT_EQ(s.main_requests(), twice);
}

// The finish page itself passes the navigation rule, and no second browser open happens.
TEST(SignInDeepLink, TheFinishPageLoadsThroughTheNavigationRule) {
    SignIn s;
    zandrel::start_login(s.app);
    s.deep_link("zandrel://auth?code=abc");
    EXPECT_TRUE(s.sim.navigate_from_page("page", s.page()));
    EXPECT_EQ(s.sim.opened_urls.size(), 1u);  // the sign-in alone
}

// A link in the first instance's own arguments is not treated as a deep link.
TEST(SignInDeepLink, TheFirstInstancesOwnLinkNeverFinishes) {
    SignIn s({}, [] {
        auto backend = std::make_unique<sim::SimBackend>();
        backend->argv = {"/usr/bin/zandrel", "zandrel://auth?code=abc"};
        return backend;
    }());
    zandrel::start_login(s.app);
    s.sim.pump();
    EXPECT_TRUE(s.pending());
    EXPECT_EQ(s.page(), kWaiting);
    EXPECT_TRUE(s.main_requests().empty());
}

// Anything other than exactly one valid link argument only brings main forward: no arguments, a
// bad code, an extra argument, a "--" before the link, another scheme, or text that is not an
// address.
TEST(SignInDeepLink, SecondStartsThatAreNoLinkOnlyBringMainForward) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/usr/bin/zandrel"},
             {"/usr/bin/zandrel", "zandrel://auth?code=bad+code"},
             {"/usr/bin/zandrel", "zandrel://auth?code=abc", "extra"},
             {"/usr/bin/zandrel", "--", "zandrel://auth?code=abc"},
             {"/usr/bin/zandrel", "https://id.zandrel.test/desktop/finish?code=abc"},
             {"/usr/bin/zandrel", "not a url"}}) {
        SCOPED_TRACE(args.back());
        SignIn s;
        zandrel::start_login(s.app);
        s.sim.second_instance(args);
        EXPECT_TRUE(s.pending());
        EXPECT_EQ(s.page(), kWaiting);
        EXPECT_EQ(s.main_requests(), kForward);
    }
}

// Letters, digits, "-" and "_" are allowed; the empty code has no bad character.
TEST(SignInDeepLink, CodeCharacters) {
    EXPECT_FALSE(zandrel::code_has_bad_char(""));
    EXPECT_FALSE(zandrel::code_has_bad_char("azAZ09-_"));
    for (const char* bad : {" ", "a.b", "a~", "a/b", "a=b", "a%41", "é", "a\x80"}) {
        EXPECT_TRUE(zandrel::code_has_bad_char(bad)) << bad;
    }
    EXPECT_TRUE(zandrel::code_has_bad_char(std::string("a\0b", 3)));
}

// --- the navigation rule of "page" -----------------------------------------------------------

TEST(SignInNavigation, ThePathTable) {
    // kStarts: the navigation is refused and sign-in starts. kLoads: the page is allowed to load.
    // kBrowser: the navigation is refused and the address opens in the browser.
    enum Outcome { kStarts, kLoads, kBrowser };
    struct Case {
        const char* path;
        Outcome outcome;
    };
    // As the table shows, the sign-in paths are "/", "/login" and "/register", with or without one
    // lowercase language segment and trailing slashes. The finish page loads. Upper-case segments,
    // extra segments, a doubled language, or "//" go to the browser.
    const std::vector<Case> cases = {
        {"/", kStarts},
        {"/ru/", kStarts},
        {"/en", kStarts},
        {"/login/", kStarts},
        {"/en/register", kStarts},
        {"/login?next=%2Fdashboard#top", kStarts},
        {"/login///", kStarts},
        {"/desktop/finish/", kLoads},
        {"/ru/desktop/finish", kLoads},
        {"/desktop/finish?x=1#code=a", kLoads},
        {"/rules", kBrowser},
        {"/RU/login", kBrowser},
        {"/Login", kBrowser},
        {"/login/more", kBrowser},
        {"/ru/ru/login", kBrowser},
        {"//login", kBrowser},
        {"/account?tab=2#x", kBrowser},
        {"/desktop/finish2", kBrowser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SignIn s;
        const std::string target = s.sign_in() + c.path;
        // Compared with the parser's normalized href, because that form is what gets opened or
        // loaded.
        const std::string href = shell::Url::parse(target)->href();
        const std::string dashboard = s.page();

        const bool allowed = s.sim.navigate_from_page("page", target);
        s.sim.pump();
        EXPECT_EQ(allowed, c.outcome == kLoads);
        switch (c.outcome) {
            case kStarts:
                EXPECT_TRUE(s.pending());
                ASSERT_EQ(s.sim.opened_urls.size(), 1u);
                EXPECT_TRUE(s.sim.opened_urls[0].starts_with(s.sign_in() + "/login?desktop="));
                EXPECT_EQ(s.page(), kWaiting);
                break;
            case kLoads:
                EXPECT_FALSE(s.pending());
                EXPECT_TRUE(s.sim.opened_urls.empty());
                EXPECT_EQ(s.page(), href);
                break;
            case kBrowser:
                EXPECT_FALSE(s.pending());
                EXPECT_EQ(s.sim.opened_urls, std::vector<std::string>{href});
                EXPECT_EQ(s.page(), dashboard);
                break;
        }
    }
}

// A different scheme, host or port is another origin and loads untouched.
TEST(SignInNavigation, OtherOriginsLoadUntouched) {
    SignIn s;
    for (const std::string target :
         {"https://zandrel.test/login", "https://other.zandrel.test/login",
          "http://id.zandrel.test/login", "https://id.zandrel.test:8443/login",
          "wss://id.zandrel.test/login", "app://localhost/login.html#waiting", "about:blank",
          "data:text/html,login", "https://zandrel.test/dashboard"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(s.sim.navigate_from_page("page", target));
    }
    s.sim.pump();
    EXPECT_FALSE(s.pending());
    EXPECT_TRUE(s.sim.opened_urls.empty());

    // The default port is the same origin as no port.
    EXPECT_FALSE(s.sim.navigate_from_page("page", "https://ID.zandrel.test:443/login"));
    EXPECT_TRUE(s.pending());
}

// The start at 1 s is ignored by the 3 s rule, but the navigation is still refused.
TEST(SignInNavigation, AnIgnoredStartStillRefuses) {
    SignIn s;
    zandrel::start_login(s.app);
    s.leave_page();
    s.sim.advance(1s);
    EXPECT_FALSE(s.sim.navigate_from_page("page", s.sign_in() + "/login"));
    EXPECT_EQ(s.sim.opened_urls.size(), 1u);
    EXPECT_EQ(s.page(), kElsewhere);
}

// A sign-in address with no tuple origin (data:, file:, or the deep-link scheme) stops the program
// when the dashboard's first navigation meets the rule. The exit code is neither 0 nor 1.
TEST(SignInNavigation, ASignInAddressWithoutATupleOriginStopsTheProgram) {
    for (const char* address : {"data:text/html,id", "file:///srv/id", "zandrel://auth"}) {
        SCOPED_TRACE(address);
        sim::TempDir home;
        auto backend = std::make_unique<sim::SimBackend>();
        sim::SimBackend& sim = *backend;
        shell::App app =
            build_program([&](shell::AppConfig& c) { c.plugins["zandrel"]["id"] = address; },
                          std::move(backend), home);
        testing::internal::CaptureStderr();
        // The first navigation of "page", to the dashboard, meets the rule on the next turn.
        ASSERT_TRUE(zandrel::open_main_ui(app));
        EXPECT_THROW(sim.pump(), sim::Terminated);
        const std::string err = testing::internal::GetCapturedStderr();
        // The stderr output must contain the expected message text.
        EXPECT_NE(err.find("адрес входа"), std::string::npos) << err;
        ASSERT_TRUE(sim.exit_code);
        EXPECT_NE(*sim.exit_code, 0);
        EXPECT_NE(*sim.exit_code, 1);
        // The threads are stopped before the app goes out of scope.
        sim.stop_threads();
    }
}

}  // namespace
