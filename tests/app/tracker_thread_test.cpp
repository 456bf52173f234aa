// The tracker as it runs: its own thread, one pass every 250 ms of the test clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/overlay.h"
#include "app/site_views.h"
#include "app/sites.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;
using shell::KeyCombination;
using shell::Rect;

constexpr shell::NativeWindow kGame = 900;
constexpr uint32_t kGamePid = 4242;
constexpr Rect kMonitor{0, 0, 1920, 1080};
constexpr shell::NativeWindow kOther = 901;
constexpr uint32_t kOtherPid = 4343;

class TrackerThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zandrel::open_main_ui(app));
        ASSERT_TRUE(
            zandrel::create_overlay_window(app, zandrel::site_origin(app.config(), "site")));
        sim.pump();
        ASSERT_TRUE(zandrel::set_hotkeys(
            app, *zandrel::read_hotkey_list(shell::Json::parse(R"([["Ctrl+KeyA",1]])"))));
        auto& d = *sim.desktop;
        d.windows[kGame] = {
            kGamePid, Rect{100, 50, 1380, 770}, Rect{90, 20, 1390, 780}, true, false, kMonitor};
        d.images[kGamePid] = "/games/Rust/RustClient.exe";
        d.foreground_window = kGame;
        d.windows.at(sim.windows.at("main").native).monitor = kMonitor;
        d.calls.clear();
        ASSERT_TRUE(app.spawn_thread([tracker = app] { zandrel::watch_overlay(tracker); }));
        sim.pump();
    }

    std::string overlay() { return std::to_string(sim.windows.at("overlay").native); }
    bool overlay_shown() {
        return sim.desktop->windows.at(sim.windows.at("overlay").native).visible;
    }
    size_t game_events() {
        const auto scripts = sim.scripts("overlay");
        return std::count_if(scripts.begin(), scripts.end(), [](const std::string& s) {
            return s.find("'zandrel:game'") != std::string::npos;
        });
    }

    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
    const KeyCombination edit = sim::combination("Ctrl+Shift+Backquote");
    const KeyCombination a = sim::combination("Ctrl+KeyA");
};

TEST_F(TrackerThreadTest, PassesEveryQuarterSecondFollowTheGameAndReleaseItsHotkeys) {
    // The first pass comes a whole period after the start.
    sim.advance(249ms);
    EXPECT_FALSE(overlay_shown());
    EXPECT_TRUE(sim.grabbed.empty());
    EXPECT_TRUE(sim.webviews.at("page").visibility_requests.empty());

    sim.advance(1ms);
    EXPECT_TRUE(overlay_shown());
    EXPECT_EQ(sim.grabbed, (std::vector<KeyCombination>{edit, a}));
    EXPECT_EQ(game_events(), 1u);
    EXPECT_EQ(sim.webviews.at("page").visibility_requests, std::vector<bool>{true});
    EXPECT_EQ(sim.desktop->calls.front(), "place_topmost " + overlay() + " 100,50,1380,770");

    // The game moves: the overlay follows on the next pass, not before.
    const Rect moved{400, 300, 1200, 900};
    sim.desktop->windows.at(kGame).client = moved;
    sim.desktop->calls.clear();
    sim.advance(249ms);
    EXPECT_TRUE(sim.desktop->calls.empty());
    sim.advance(1ms);
    EXPECT_EQ(sim.desktop->calls,
              std::vector<std::string>{"place_topmost " + overlay() + " " + sim::rect_text(moved)});

    // Quiet passes change nothing.
    sim.desktop->calls.clear();
    const auto log_before = sim.shortcut_log.size();
    sim.advance(1000ms);
    EXPECT_TRUE(sim.desktop->calls.empty());
    EXPECT_EQ(sim.shortcut_log.size(), log_before);

    // The game closes: the overlay hides and every hotkey is released within one pass.
    sim.desktop->windows.erase(kGame);
    sim.desktop->foreground_window.reset();
    sim.advance(250ms);
    EXPECT_FALSE(overlay_shown());
    EXPECT_TRUE(sim.grabbed.empty());
    EXPECT_EQ(game_events(), 1u);
}

TEST_F(TrackerThreadTest, AQuietDesktopWakesNoPassAndAChangeIsMetAtTheNextTick) {
    sim.advance(250ms);
    ASSERT_TRUE(overlay_shown());
    const int queries = sim.desktop->foreground_queries;

    // Nothing changes: no pass at all.
    sim.advance(10s);
    EXPECT_EQ(sim.desktop->foreground_queries, queries);

    // The page's hotkeys change between ticks (no desktop event): registered at the next tick.
    sim.advance(100ms);
    const auto b = sim::combination("Ctrl+KeyB");
    ASSERT_TRUE(zandrel::set_hotkeys(app, *zandrel::read_hotkey_list(shell::Json::parse(
                                              R"([["Ctrl+KeyA",1],["Ctrl+KeyB",2]])"))));
    sim.pump();
    sim.advance(149ms);
    EXPECT_EQ(sim.grabbed, (std::vector<KeyCombination>{edit, a}));
    sim.advance(1ms);
    EXPECT_EQ(sim.grabbed, (std::vector<KeyCombination>{edit, a, b}));

    // Another program comes to the front between ticks: met at the next one.
    sim.desktop->windows[kOther] = {kOtherPid, Rect{0, 0, 500, 500}};
    sim.desktop->foreground_window = kOther;
    sim.advance(249ms);
    EXPECT_TRUE(overlay_shown());
    sim.advance(1ms);
    EXPECT_FALSE(overlay_shown());
    EXPECT_TRUE(sim.grabbed.empty());
    const int settled = sim.desktop->foreground_queries;
    sim.advance(5s);
    EXPECT_EQ(sim.desktop->foreground_queries, settled);

    // The desktop cannot tell whether "main" is visible, and no event will: every tick asks.
    sim.desktop->windows.erase(sim.windows.at("main").native);
    sim.advance(250ms);
    const int asking = sim.desktop->foreground_queries;
    sim.advance(1000ms);
    EXPECT_EQ(sim.desktop->foreground_queries, asking + 4);
}

}  // namespace
