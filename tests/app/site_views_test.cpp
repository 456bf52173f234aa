// "page", the pairing window and popups, on the simulated back end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/main_window.h"
#include "app/site_views.h"
#include "app/sites.h"
#include "app/splash.h"
#include "app/tray.h"
#include "sim/sim.h"
#include "zandrel_config.h"

namespace {

// The companion host as a std::string, so tests can join it into addresses with the + operator.
const std::string kCompanion = std::string(zandrel::build::kCompanionHost);

// Yields the label only when the answer is a CreatedWindow; a DenyWindow or any other alternative
// gives nullopt, so tests can compare the result directly with a label or with std::nullopt.
std::optional<std::string> created(const shell::NewWindowAnswer& answer) {
    if (auto* c = std::get_if<shell::CreatedWindow>(&answer)) return c->label;
    return std::nullopt;
}

// Parses a test address or throws, so a mistyped case fails loudly instead of comparing against an
// empty optional; tests compare against its href(), the parsed form that the back end stores.
shell::Url url(const std::string& text) {
    auto parsed = shell::Url::parse(text);
    if (!parsed) throw std::runtime_error("bad test URL " + text);
    return *parsed;
}

// Each test gets a fresh simulated program with the main UI already open. close_to_tray is set
// before open_main_ui, so "main" is built with that setting in force.
class SiteViewsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zandrel::close_to_tray = true;
        ASSERT_TRUE(zandrel::open_main_ui(app));
    }
    // at() throws if no web view named "page" exists, so a test that runs before the main UI is
    // built fails with an exception rather than reading a default.
    std::string page_url() { return sim.webviews.at("page").url; }

    // Members initialise in declaration order, so p must stay first: sim, app and site are all
    // taken from it.
    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
    // The origin configured under "site". Several tests expect "page" to start at this origin plus
    // "/dashboard".
    const std::string site = zandrel::site_origin(app.config(), "site");
};

// Checks that "page" starts on the dashboard and that the context-menu blocker and the scrollbar
// style are the first two start scripts, in that order. The size check comes first so the indexing
// below cannot run past the end.
TEST_F(SiteViewsTest, PageOpensTheDashboardWithItsStartScripts) {
    EXPECT_EQ(page_url(), site + "/dashboard");
    const auto& scripts = sim.webviews.at("page").options.init_scripts;
    ASSERT_GE(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], zandrel::kContextMenuBlocker);
    EXPECT_EQ(scripts[1], zandrel::kScrollbarStyle);
    // Addresses off the sign-in site load in "page".
    EXPECT_TRUE(sim.navigate_from_page("page", "https://example.org/anything"));
}

TEST(PairingBridge, IsTheTemplateWithHostAndSite) {
    EXPECT_EQ(zandrel::pairing_bridge("companion.example", "https://site.example:8443"),
              "if (location.hostname === \"companion.example\") {\n"
              "    window.ReactNativeWebView = {\n"
              "        postMessage(message) {\n"
              "            const { Token } = JSON.parse(message);\n"
              "            location.replace(\"https://site.example:8443/pair#token=\" + "
              "encodeURIComponent(Token));\n"
              "        }\n"
              "    };\n"
              "}\n");
}

// Every request from "page" is answered with DenyWindow whatever its target. The companion host
// over http or https builds the "pair" window instead. Other web addresses, a subdomain of the
// companion host included, go to the browser exactly once. mailto, data and javascript targets go
// nowhere.
TEST_F(SiteViewsTest, NewWindowRules) {
    struct Case {
        std::string target;
        bool pair_built;
        // The single address expected in opened_urls, or nullopt when nothing may be opened.
        std::optional<std::string> browser;
    };
    const std::vector<Case> cases = {
        {"https://" + kCompanion + "/connect?x=1", true, std::nullopt},
        {"http://" + kCompanion + "/connect", true, std::nullopt},
        {"https://sub." + kCompanion + "/", false, "https://sub." + kCompanion + "/"},
        {"https://example.org/a?b=c#d", false, "https://example.org/a?b=c#d"},
        {"http://example.org/", false, "http://example.org/"},
        {"mailto:someone@example.org", false, std::nullopt},
        {"data:text/html,hi", false, std::nullopt},
        {"javascript:void(0)", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A fresh program for each case, so a "pair" window or an opened URL from an earlier case
        // cannot satisfy a later one.
        auto q = sim::make_program();
        ASSERT_TRUE(zandrel::open_main_ui(q.app));
        // Counted after the main UI opens, so the check below measures only what this one request
        // adds.
        const size_t windows_before = q.sim->windows.size();

        auto answer = q.sim->request_new_window("page", c.target);
        // The loop is pumped before checking, so work queued by the request handler is counted as
        // well.
        q.sim->pump();
        EXPECT_TRUE(std::holds_alternative<shell::DenyWindow>(answer));
        EXPECT_EQ(q.sim->windows.size(), windows_before + (c.pair_built ? 1 : 0));
        if (c.pair_built) {
            ASSERT_EQ(q.sim->webviews.count("pair"), 1u);
            // "pair" is loaded with the requested address itself, in its parsed form, and not with
            // some fixed pairing page.
            EXPECT_EQ(q.sim->webviews.at("pair").url, url(c.target).href());
        }
        EXPECT_EQ(q.sim->opened_urls,
                  c.browser ? std::vector<std::string>{*c.browser} : std::vector<std::string>{});
    }
}

// Calls open_new_window directly with a default-constructed Url. An address without a scheme is
// denied, builds no window and opens nothing in the browser.
TEST_F(SiteViewsTest, SchemelessTargetIsDenied) {
    const size_t before = sim.windows.size();
    auto answer = zandrel::open_new_window(app, shell::Url{}, {});
    EXPECT_TRUE(std::holds_alternative<shell::DenyWindow>(answer));
    EXPECT_EQ(sim.windows.size(), before);
    EXPECT_TRUE(sim.opened_urls.empty());
}

// The first companion request builds "pair" as a visible, decorated 520 by 760 window holding only
// its own web view. A later request only focuses it, and once the user closes it, the next request
// builds it again.
TEST_F(SiteViewsTest, PairWindowIsBuiltOnceThenFocused) {
    const std::string first = "https://" + kCompanion + "/connect";
    sim.request_new_window("page", first);
    sim.pump();
    ASSERT_EQ(sim.windows.count("pair"), 1u);
    const auto& window = sim.windows.at("pair");
    EXPECT_EQ(window.options.title, "Rust+");
    ASSERT_TRUE(window.options.inner_size);
    EXPECT_EQ(window.options.inner_size->width, 520);
    EXPECT_EQ(window.options.inner_size->height, 760);
    EXPECT_TRUE(window.options.visible);
    EXPECT_TRUE(window.options.decorations);
    EXPECT_EQ(window.webviews, std::vector<std::string>{"pair"});
    const auto& view = sim.webviews.at("pair");
    ASSERT_FALSE(view.options.init_scripts.empty());
    // The pairing bridge comes first, made for the companion host and this program's site origin.
    EXPECT_EQ(view.options.init_scripts[0], zandrel::pairing_bridge(kCompanion, site));
    // The pair view has no new-window handler of its own.
    EXPECT_FALSE(view.options.on_new_window);

    // Cleared so that only what the second request causes is compared below.
    sim.windows.at("pair").requests.clear();
    auto answer = sim.request_new_window("page", "https://" + kCompanion + "/again");
    sim.pump();
    EXPECT_TRUE(std::holds_alternative<shell::DenyWindow>(answer));
    EXPECT_EQ(sim.windows.at("pair").requests, std::vector<std::string>{"focus"});
    // A second request does not load its address into "pair"; the window keeps the first target.
    EXPECT_EQ(sim.webviews.at("pair").url, url(first).href());

    // Closed by the user, the next request builds it anew.
    sim.user_close("pair");
    sim.pump();
    ASSERT_EQ(sim.windows.count("pair"), 0u);
    sim.request_new_window("page", "https://" + kCompanion + "/third");
    sim.pump();
    ASSERT_EQ(sim.webviews.count("pair"), 1u);
    // The rebuilt window loads the newest target, not the first one.
    EXPECT_EQ(sim.webviews.at("pair").url, "https://" + kCompanion + "/third");
}

// The icon must be non-empty before the comparison, so two empty icons cannot pass the equality.
// Splash, pair and popup windows are all checked against the same icon as "main".
TEST_F(SiteViewsTest, EveryWindowOfTheProgramHasTheDefaultWindowIcon) {
    const auto& icon = app.default_icon();
    ASSERT_TRUE(icon && icon->width > 0);
    ASSERT_TRUE(zandrel::create_splash_window(app));
    sim.request_new_window("page", "https://" + kCompanion + "/connect");
    // The first popup of a program is labelled popup-0.
    ASSERT_EQ(created(sim.request_new_window("page", "about:blank")), "popup-0");
    for (const char* label : {"main", "splash", "pair", "popup-0"}) {
        ASSERT_TRUE(sim.windows.contains(label)) << label;
        EXPECT_EQ(sim.windows.at(label).options.icon, icon) << label;
    }
}

// Popups are built hidden, each in a window holding only its own web view. Their numbers are taken
// even when a build fails. Position, size and opener come from the request's window features when
// given.
TEST_F(SiteViewsTest, PopupsAreHiddenAndNumberedIncludingFailedBuilds) {
    // Makes the back end fail to build the window labelled popup-1.
    sim.fail_window = {"popup-1"};
    shell::WindowFeatures features;
    features.position = shell::LogicalPosition{10, 20};
    features.size = shell::LogicalSize{300, 200};
    features.opener.webview_label = "page";

    EXPECT_EQ(created(sim.request_new_window("page", "about:blank", features)), "popup-0");
    // The build of popup-1 fails, so no label comes back, yet the counter has moved on and the
    // next popup becomes popup-2.
    EXPECT_EQ(created(sim.request_new_window("page", "about:blank")), std::nullopt);
    EXPECT_EQ(created(sim.request_new_window("page", "about:srcdoc")), "popup-2");
    sim.pump();

    EXPECT_EQ(sim.windows.count("popup-1"), 0u);
    for (const char* label : {"popup-0", "popup-2"}) {
        SCOPED_TRACE(label);
        ASSERT_EQ(sim.windows.count(label), 1u);
        // Hidden in the options and still hidden after the pump, so nothing shows a popup on its
        // own.
        EXPECT_FALSE(sim.windows.at(label).options.visible);
        EXPECT_FALSE(sim.windows.at(label).visible);
        EXPECT_EQ(sim.windows.at(label).webviews, std::vector<std::string>{label});
    }
    const auto& options = sim.windows.at("popup-0").options;
    ASSERT_TRUE(options.position && options.inner_size);
    EXPECT_EQ(options.position->x, 10);
    EXPECT_EQ(options.position->y, 20);
    EXPECT_EQ(options.inner_size->width, 300);
    EXPECT_EQ(options.inner_size->height, 200);
    // A request without features leaves both position and inner size unset.
    EXPECT_FALSE(sim.windows.at("popup-2").options.position);
    EXPECT_FALSE(sim.windows.at("popup-2").options.inner_size);
    ASSERT_TRUE(sim.webviews.at("popup-0").options.opener);
    EXPECT_EQ(sim.webviews.at("popup-0").options.opener->webview_label, "page");
    // Opening an about: page in a popup never sends anything to the browser.
    EXPECT_TRUE(sim.opened_urls.empty());
}

// Inside a popup, http and https navigations are refused: the address goes to the browser and the
// popup is closed. about: and data: addresses load in place and the popup stays hidden.
TEST_F(SiteViewsTest, PopupSendsWebLinksToTheBrowserAndCloses) {
    struct Case {
        const char* target;
        bool allowed;
    };
    for (const Case& c :
         {Case{"https://example.org/x?y#z", false}, Case{"http://example.org/", false},
          Case{"about:blank#next", true}, Case{"data:text/html,hi", true}}) {
        SCOPED_TRACE(c.target);
        // A fresh program per case, so the popup label and opened_urls start clean each time.
        auto q = sim::make_program();
        ASSERT_TRUE(zandrel::open_main_ui(q.app));
        auto label = created(q.sim->request_new_window("page", "about:blank"));
        ASSERT_TRUE(label);

        // The return value is the guard's answer: true lets the navigation proceed inside the
        // popup.
        EXPECT_EQ(q.sim->navigate_from_page(*label, c.target), c.allowed);
        q.sim->pump();
        if (c.allowed) {
            EXPECT_TRUE(q.sim->opened_urls.empty());
            ASSERT_EQ(q.sim->windows.count(*label), 1u);
            EXPECT_FALSE(q.sim->windows.at(*label).visible);
        } else {
            // The browser gets the parsed form of the target, query and fragment included.
            EXPECT_EQ(q.sim->opened_urls, std::vector<std::string>{url(c.target).href()});
            EXPECT_EQ(q.sim->windows.count(*label), 0u);
        }
    }
}

// Calls the popup guard directly to show that it does not close the popup inside the navigation
// callback. It queues the close for a later turn of the loop.
TEST_F(SiteViewsTest, CloseIsQueuedBehindTheNavigationCallback) {
    auto label = created(sim.request_new_window("page", "about:blank"));
    ASSERT_TRUE(label);
    bool present_after_callback = false;
    // post_later has to succeed, so that the pump below is seen to run queued tasks.
    ASSERT_TRUE(app.post_later([&] { present_after_callback = true; }));
    // false means the navigation is refused, as it is for any https address in a popup.
    EXPECT_FALSE(zandrel::guard_popup_navigation(app, *label, url("https://example.org/")));
    // Still there when the callback returns; gone after later turns of the loop.
    EXPECT_EQ(sim.windows.count(*label), 1u);
    sim.pump();
    EXPECT_TRUE(present_after_callback);
    EXPECT_EQ(sim.windows.count(*label), 0u);
}

// Only an https address on the site's exact origin makes the pair guard refuse and take over. An
// explicit :443 counts as the same origin, and the host compares without regard to case. Another
// port, http, a subdomain, about: and data: stay in "pair".
TEST(PairNavigation, OnlyTheSitesExactOriginLeavesPair) {
    struct Case {
        const char* target;
        bool allowed;
    };
    // Only the program's app is needed; the guard is called directly and nothing is pumped.
    auto p = sim::make_program();
    const shell::Url site = url("https://site.example");
    for (const Case& c : {
             Case{"https://site.example/pair#token=x", false},
             Case{"https://site.example:443/other", false},
             Case{"https://SITE.example/", false},
             Case{"https://site.example:8443/pair#token=x", true},
             Case{"http://site.example/pair#token=x", true},
             Case{"https://other.site.example/", true},
             Case{"about:blank", true},
             Case{"data:text/html,x", true},
         }) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(zandrel::guard_pair_navigation(p.app, site, url(c.target)), c.allowed);
    }
}

// A return to the site's /pair address is refused in "pair". "page" loads it through its own
// guard, "main" gets a single focus request, and "pair" closes. The loop runs once with "main"
// hidden and once with it minimized.
TEST_F(SiteViewsTest, ReturnFromPairingNavigatesPageFocusesMainClosesPair) {
    // Focus only: "main" hidden to the tray or minimized stays so.
    for (const bool minimized : {false, true}) {
        SCOPED_TRACE(minimized ? "minimized" : "hidden");
        sim.request_new_window("page", "https://" + kCompanion + "/connect");
        sim.pump();
        ASSERT_EQ(sim.windows.count("pair"), 1u);
        // Hide and minimize are tried in turn on the same program; the unminimize and show at the
        // end restore "main" for the next pass.
        ASSERT_TRUE(minimized ? app.window("main")->minimize() : app.window("main")->hide());
        sim.pump();
        sim.windows.at("main").requests.clear();

        // The percent escapes must arrive in "page" unchanged, so the address is passed on as it
        // is and not decoded.
        const std::string back = site + "/pair#token=a%20b%2Fc";
        EXPECT_FALSE(sim.navigate_from_page("pair", back));
        sim.pump();
        EXPECT_EQ(page_url(), back);
        EXPECT_EQ(sim.webviews.at("page").navigations.back(), back);  // through its guard
        const auto& main = sim.windows.at("main");
        EXPECT_EQ(main.requests, std::vector<std::string>{"focus"});
        // A minimized window still counts as visible while a hidden one does not, so visibility
        // follows the pass. In both passes the focus request does not raise or focus the window.
        EXPECT_EQ(main.visible, minimized);
        EXPECT_EQ(main.minimized, minimized);
        EXPECT_FALSE(main.focused);
        EXPECT_EQ(sim.windows.count("pair"), 0u);
        EXPECT_TRUE(sim.opened_urls.empty());
        // Restores "main" for the next pass; "pair" is already gone and is built anew by the next
        // request.
        ASSERT_TRUE(app.window("main")->unminimize());
        ASSERT_TRUE(app.window("main")->show());
    }
}

// Addresses with the site's host but another scheme or port are not the site's origin. "pair"
// stays open on them and "page" stays on the dashboard.
TEST_F(SiteViewsTest, PairOnAnotherOriginStaysOpen) {
    sim.request_new_window("page", "https://" + kCompanion + "/connect");
    sim.pump();
    // host() is optional; the site origin always parses with a host here, so it is dereferenced
    // directly.
    const shell::Url site_url = url(site);
    for (const std::string& target : {"http://" + *site_url.host() + "/pair#token=x",
                                      "https://" + *site_url.host() + ":8443/pair#token=x"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(sim.navigate_from_page("pair", target));
        sim.pump();
        EXPECT_EQ(sim.windows.count("pair"), 1u);
        EXPECT_EQ(page_url(), site + "/dashboard");
    }
}

// Closing by an unknown label, or by the label of a web view that is not itself a window, changes
// nothing. The count check on "bar" shows that the web view survives.
TEST_F(SiteViewsTest, ClosingAMissingWindowDoesNothing) {
    const size_t before = sim.windows.size();
    zandrel::close_window_later(app, "nothing-here");
    zandrel::close_window_by_label(app, "bar");  // a child web view, not a window of its own
    sim.pump();
    EXPECT_EQ(sim.windows.size(), before);
    EXPECT_EQ(sim.webviews.count("bar"), 1u);
}

}  // namespace
