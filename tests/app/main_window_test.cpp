// "main" with its title bar and site web view, on the simulated back end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/site_views.h"
#include "app/sites.h"
#include "app/titlebar.h"
#include "app/tray.h"
#include "sim/sim.h"

namespace {

using shell::PhysicalRect;
using shell::PhysicalSize;

class MainWindowTest : public ::testing::Test {
  protected:
    // zandrel::close_to_tray is global state that CloseHidesWhileCloseToTrayElseExitsZero changes,
    // so each test resets it to true before it runs.
    void SetUp() override { zandrel::close_to_tray = true; }

    // An ASSERT inside a void helper only leaves the helper, so a test that calls open() still
    // goes on after a failed build.
    void open() { ASSERT_TRUE(zandrel::open_main_ui(app)) << "open_main_ui failed"; }
    sim::SimWindow& main() { return p.sim->windows.at("main"); }
    PhysicalRect bounds(const std::string& label) { return p.sim->webviews.at(label).bounds; }

    // The members are initialised in declaration order, so p is built before sim and app bind to
    // its back end and its app.
    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
};

// At default scale the bar is 28 pixels tall at the top, and the page fills the rest. With a
// 900-pixel window the page starts at y 28 and is 900 - 28 = 872 tall.
TEST_F(MainWindowTest, BuildsUndecoratedMainWithPageUnderBar) {
    open();
    const auto& options = main().options;
    EXPECT_EQ(options.title, "Zandrel");
    ASSERT_TRUE(options.inner_size);
    EXPECT_EQ(options.inner_size->width, 1440);
    EXPECT_EQ(options.inner_size->height, 900);
    ASSERT_TRUE(options.min_inner_size);
    EXPECT_EQ(options.min_inner_size->width, 1100);
    EXPECT_EQ(options.min_inner_size->height, 700);
    EXPECT_FALSE(options.decorations);
    EXPECT_TRUE(options.visible);
    EXPECT_EQ(options.icon, app.default_icon());

    // The page view is added to "main" before the bar.
    EXPECT_EQ(main().webviews, (std::vector<std::string>{"page", "bar"}));
    EXPECT_EQ(sim.webviews.at("bar").url, "app://localhost/bar.html");
    // The small local bar is drawn without GL compositing; the site keeps the default.
    EXPECT_FALSE(sim.webviews.at("bar").options.hardware_acceleration);
    EXPECT_TRUE(sim.webviews.at("page").options.hardware_acceleration);
    EXPECT_EQ(bounds("bar"), (PhysicalRect{{0, 0}, {1440, 28}}));
    EXPECT_EQ(bounds("page"), (PhysicalRect{{0, 28}, {1440, 872}}));
    // The bar starts with its maximize icon: nothing is said to it yet.
    EXPECT_TRUE(sim.scripts("bar").empty());
}

// Each case makes one creation step fail. Failing "main" leaves no window. Failing "page" leaves
// "main" with no views. Failing "bar" leaves "main" holding only "page", so parts already built
// stay in place.
TEST_F(MainWindowTest, BuildFailureIsTheOutcomeAndLeavesWhatWasBuilt) {
    struct Case {
        const char* failing;
        bool main_exists;
        std::vector<std::string> views;
    };
    for (const Case& c :
         {Case{"main", false, {}}, Case{"page", true, {}}, Case{"bar", true, {"page"}}}) {
        SCOPED_TRACE(c.failing);
        // Each case builds a fresh program, so windows from an earlier case never carry over.
        auto q = sim::make_program([&](sim::SimBackend& s) { s.fail_window = {c.failing}; });
        EXPECT_FALSE(zandrel::open_main_ui(q.app));
        ASSERT_EQ(q.sim->windows.count("main"), c.main_exists ? 1u : 0u);
        if (c.main_exists) {
            EXPECT_EQ(q.sim->windows.at("main").webviews, c.views);
        }
    }
}

// The expected height is 28 times the scale, rounded half away from zero and clamped to the
// uint32_t range. For example, 1.125 × 28 = 31.5 gives 32, 1.25 gives 35, no scale gives 28, zero
// or negative gives 0, and 1e12 × 28 is clamped to 4294967295.
TEST(BarHeight, RoundsHalvesAwayFromZeroAndClamps) {
    struct Case {
        std::optional<double> scale;
        uint32_t height;
    };
    for (const Case& c :
         {Case{1.0, 28}, Case{1.25, 35}, Case{1.5, 42}, Case{1.125, 32}, Case{2.0, 56},
          Case{std::nullopt, 28}, Case{0.0, 0}, Case{-1.0, 0}, Case{1e12, 4294967295u}}) {
        SCOPED_TRACE(c.scale ? std::to_string(*c.scale) : "no scale");
        EXPECT_EQ(zandrel::bar_height(c.scale), c.height);
    }
}

// For each case the bar spans the full width at bar_height(scale), and the page takes the height
// below it. If the window is only 20 pixels high, the bar shrinks to 20 and the page gets 0. If
// the scale query fails, the bar uses the unscaled 28.
TEST_F(MainWindowTest, ResizeLaysOutBarAndPageInPhysicalPixels) {
    struct Case {
        const char* name;
        double scale;
        bool scale_fails;
        PhysicalSize inner;
        uint32_t bar;
    };
    open();
    for (const Case& c : {
             Case{"scale 1", 1, false, {1440, 900}, 28},
             Case{"scale 1.25", 1.25, false, {1800, 1125}, 35},
             Case{"scale 1.5", 1.5, false, {2160, 1350}, 42},
             Case{"scale 1.125 (31.5 rounds up)", 1.125, false, {1620, 1013}, 32},
             Case{"window lower than the bar", 1, false, {1440, 20}, 20},
             Case{"scale question fails", 2, true, {2880, 1800}, 28},
         }) {
        SCOPED_TRACE(c.name);
        // The simulated window's own scale, failure flag and size are set as well as the event's
        // size, so the expectations hold whichever source the handler reads.
        main().scale = c.scale;
        main().fail_scale = c.scale_fails;
        main().inner = c.inner;
        sim.fire("main", shell::event::Resized{c.inner});
        EXPECT_EQ(bounds("bar"), (PhysicalRect{{0, 0}, {c.inner.width, c.bar}}));
        // The page's y position is signed, so the unsigned bar height is cast.
        EXPECT_EQ(bounds("page"), (PhysicalRect{{0, static_cast<int32_t>(c.bar)},
                                                {c.inner.width, c.inner.height - c.bar}}));
    }
}

// The simulated scale and resize drivers fire the same events as a real window. At scale 1.5 the
// bar is 42, and a 700-pixel window leaves 700 - 42 = 658 for the page.
TEST_F(MainWindowTest, ScaleChangeAndResizeDriversReLayOut) {
    open();
    sim.set_scale("main", 1.5);
    EXPECT_EQ(bounds("bar").size.height, 42u);
    sim.resize("main", {1000, 700});
    EXPECT_EQ(bounds("bar"), (PhysicalRect{{0, 0}, {1000, 42}}));
    EXPECT_EQ(bounds("page"), (PhysicalRect{{0, 42}, {1000, 658}}));
}

// A size that is zero in either dimension, as when minimized, or a window whose queries fail,
// leaves the last good bounds in place.
TEST_F(MainWindowTest, EmptyOrUnknownSizeKeepsTheBounds) {
    open();
    main().inner = {1200, 800};
    sim.fire("main", shell::event::Resized{{1200, 800}});
    const PhysicalRect bar = bounds("bar");
    const PhysicalRect page = bounds("page");

    for (PhysicalSize minimized :
         {PhysicalSize{0, 0}, PhysicalSize{0, 800}, PhysicalSize{1200, 0}}) {
        main().inner = minimized;
        sim.fire("main", shell::event::Resized{minimized});
        EXPECT_EQ(bounds("bar"), bar);
        EXPECT_EQ(bounds("page"), page);
    }
    main().inner = {900, 700};
    main().fail_queries = true;
    sim.fire("main", shell::event::Resized{{900, 700}});
    EXPECT_EQ(bounds("bar"), bar);
    EXPECT_EQ(bounds("page"), page);
}

// Any size-related event, here a scale change, sends the bar a script with the maximized state. If
// the query fails, it is reported as not maximized. The script first checks that
// window.setMaximized exists before calling it.
TEST_F(MainWindowTest, EveryResizeTellsTheBarWhetherMaximized) {
    struct Case {
        const char* name;
        bool maximized;
        bool queries_fail;
        const char* script;
    };
    open();
    for (const Case& c : {
             Case{"maximized", true, false, "window.setMaximized && window.setMaximized(true)"},
             Case{"restored", false, false, "window.setMaximized && window.setMaximized(false)"},
             Case{"question fails", true, true,
                  "window.setMaximized && window.setMaximized(false)"},
         }) {
        SCOPED_TRACE(c.name);
        main().maximized = c.maximized;
        main().fail_queries = c.queries_fail;
        sim.fire("main", shell::event::ScaleFactorChanged{1, main().inner});
        ASSERT_FALSE(sim.scripts("bar").empty());
        EXPECT_EQ(sim.scripts("bar").back(), c.script);
    }
}

// A popup opened from the page is labelled "popup-0". Its events must not move main's views or
// send scripts to the bar.
TEST_F(MainWindowTest, OtherWindowsEventsAreNotOurs) {
    open();
    sim.request_new_window("page", "about:blank");
    ASSERT_EQ(sim.windows.count("popup-0"), 1u);
    const PhysicalRect bar = bounds("bar");
    main().inner = {800, 600};
    sim.fire("popup-0", shell::event::Resized{{800, 600}});
    EXPECT_EQ(bounds("bar"), bar);
    EXPECT_TRUE(sim.scripts("bar").empty());

    // close_to_tray keeps "main" only: another window closes.
    sim.user_close("popup-0");
    // The close request is queued, so pump applies it before the window count is checked.
    sim.pump();
    EXPECT_EQ(sim.windows.count("popup-0"), 0u);
    EXPECT_FALSE(sim.exit_code);
}

// Each case uses a fresh program with close_to_tray set before the UI opens. Closing "main" then
// either hides it and keeps the program running, or removes it and ends with exit code 0.
TEST_F(MainWindowTest, CloseHidesWhileCloseToTrayElseExitsZero) {
    for (bool to_tray : {true, false}) {
        SCOPED_TRACE(to_tray ? "close_to_tray" : "no close_to_tray");
        auto q = sim::make_program();
        zandrel::close_to_tray = to_tray;
        ASSERT_TRUE(zandrel::open_main_ui(q.app));
        q.sim->user_close("main");
        q.sim->pump();
        if (to_tray) {
            ASSERT_EQ(q.sim->windows.count("main"), 1u);
            EXPECT_FALSE(q.sim->windows.at("main").visible);
            EXPECT_FALSE(q.sim->exit_code);
        } else {
            EXPECT_EQ(q.sim->windows.count("main"), 0u);
            EXPECT_EQ(q.sim->exit_code, 0);
        }
    }
}

// Direct calls and the bar's commands both run the same history scripts in the page, in call
// order.
TEST_F(MainWindowTest, BackAndForwardRunInPage) {
    open();
    zandrel::go_back(app);
    zandrel::go_forward(app);
    EXPECT_EQ(sim.scripts("page"),
              (std::vector<std::string>{"history.back()", "history.forward()"}));

    // The bar's buttons reach them as commands answered with null.
    for (const char* command : {"go_back", "go_forward"}) {
        // The bar invokes the commands from the local origin, and each answer must succeed with a
        // null value.
        auto answer = sim.invoke("bar", shell::LocalOrigin{}, command);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
        EXPECT_TRUE(answer.value.is_null());
    }
    EXPECT_EQ(sim.scripts("page"),
              (std::vector<std::string>{"history.back()", "history.forward()", "history.back()",
                                        "history.forward()"}));
}

// Before open_main_ui these calls find no "main" and create no windows or views.
TEST_F(MainWindowTest, NothingToDoBeforeMainExists) {
    zandrel::go_back(app);
    zandrel::go_forward(app);
    zandrel::show_main_window(app);
    EXPECT_TRUE(sim.windows.empty());
    EXPECT_TRUE(sim.webviews.empty());
}

TEST_F(MainWindowTest, ShowMainWindowUnminimizesShowsAndFocuses) {
    open();
    // The window is minimized and hidden and the queue pumped first, then the request log is
    // cleared, so only show_main_window's own requests are checked. They must run in the order
    // unminimize, show, focus.
    ASSERT_TRUE(app.window("main")->minimize());
    ASSERT_TRUE(app.window("main")->hide());
    sim.pump();
    main().requests.clear();

    zandrel::show_main_window(app);
    sim.pump();
    EXPECT_EQ(main().requests, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(main().visible);
    EXPECT_FALSE(main().minimized);
    EXPECT_TRUE(main().focused);
}

}  // namespace
