// The start after the splash: the overlay and its tracker, or exit code 1; the splash closes.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/overlay.h"
#include "app/site_views.h"
#include "app/splash.h"
#include "sim/sim.h"

namespace {

// SetUp creates the splash window, so each test starts with one to close.
class AfterSplashTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(zandrel::create_splash_window(app)); }
    bool logged(const std::string& entry) {
        return std::find(sim.log.begin(), sim.log.end(), entry) != sim.log.end();
    }
    // The pump runs the work start_after_splash queued, so the checks after it see its effects.
    void start(shell::Status main_ui) {
        zandrel::start_after_splash(app, main_ui);
        sim.pump();
    }

    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
};

// The main UI is opened first, so start is given the success of a real main window.
TEST_F(AfterSplashTest, StartsTheOverlayAndItsTrackerOnceThenClosesTheSplash) {
    ASSERT_TRUE(zandrel::open_main_ui(app));
    start(shell::ok());
    EXPECT_TRUE(sim.windows.contains("overlay"));
    EXPECT_TRUE(zandrel::get_overlay_state(app));
    // The one started thread is the overlay's tracker.
    EXPECT_EQ(sim.threads_started, 1);
    EXPECT_FALSE(sim.exit_code);
    EXPECT_TRUE(logged("close splash"));
    EXPECT_FALSE(sim.windows.contains("splash"));
    EXPECT_TRUE(sim.windows.contains("main"));
}

// No main window is opened; the failure is passed in, and the splash still closes.
TEST_F(AfterSplashTest, AFailedMainWindowExitsWithOneAndMakesNoOverlay) {
    start(shell::fail("cannot create main"));
    EXPECT_EQ(sim.exit_code, 1);
    EXPECT_FALSE(sim.windows.contains("overlay"));
    EXPECT_FALSE(zandrel::get_overlay_state(app));
    EXPECT_EQ(sim.threads_started, 0);
    EXPECT_TRUE(logged("close splash"));
}

// fail_window makes the simulated back end refuse to build "overlay", so only the overlay step
// fails and main stays.
TEST_F(AfterSplashTest, AFailedOverlayExitsWithOneWhileMainExists) {
    ASSERT_TRUE(zandrel::open_main_ui(app));
    sim.fail_window.insert("overlay");
    start(shell::ok());
    EXPECT_EQ(sim.exit_code, 1);
    EXPECT_EQ(sim.threads_started, 0);
    EXPECT_TRUE(logged("close splash"));
    EXPECT_TRUE(sim.windows.contains("main"));
}

// No fixture, so no splash window exists before close_splash runs.
TEST(AfterSplashWithoutSplash, ClosingANonexistentSplashIsANoOp) {
    auto p = sim::make_program();
    zandrel::close_splash(p.app);
    p.sim->pump();
    EXPECT_FALSE(p.sim->exit_code);
    // Passes when nothing was logged or when no "close splash" entry was logged.
    EXPECT_TRUE(p.sim->log.empty() || std::find(p.sim->log.begin(), p.sim->log.end(),
                                                "close splash") == p.sim->log.end());
}

}  // namespace
