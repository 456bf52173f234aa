// The overlay tracker's passes on the simulated back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "app/main_window.h"
#include "app/overlay.h"
#include "app/overlay_tracker.h"
#include "app/site_views.h"
#include "app/sites.h"
#include "sim/sim.h"

namespace {

using shell::Json;
using shell::KeyCombination;
using shell::Rect;

// Native window handles on the simulated desktop. Both game windows share kGamePid and therefore
// the same image, while kEditor belongs to another process.
constexpr shell::NativeWindow kGame = 900;
constexpr shell::NativeWindow kOtherGame = 902;
constexpr shell::NativeWindow kEditor = 901;
constexpr uint32_t kGamePid = 4242, kEditorPid = 5151;
constexpr Rect kMonitor{0, 0, 1920, 1080};
// The client area lies inside the frame. The overlay is placed over the client area, while the
// frame is what main is checked against for being covered.
constexpr Rect kGameClient{100, 50, 1380, 770};
constexpr Rect kGameFrame{90, 20, 1390, 780};

// A text the parser rejects throws, so a mistyped combination fails the test instead of becoming
// an empty KeyCombination.
KeyCombination combo(const char* text) {
    auto parsed = shell::parse_shortcut(text);
    if (!parsed) throw std::runtime_error(std::string("unparsed ") + text);
    return *parsed;
}

// Produces left,top,right,bottom, the same form that the simulator's place_topmost log entries
// use.
std::string rect_text(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// Each test gets a fresh simulated program with the main UI and an overlay open, three native
// windows on one monitor, and an image path for each process id.
class TrackerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zandrel::open_main_ui(app));
        ASSERT_TRUE(
            zandrel::create_overlay_window(app, zandrel::site_origin(app.config(), "site")));
        auto& d = desktop();
        d.windows[kGame] = {kGamePid, kGameClient, kGameFrame, true, false, kMonitor};
        d.windows[kOtherGame] = {kGamePid, Rect{0, 0, 800, 600}, Rect{0, 0, 800, 600}, true, false,
                                 kMonitor};
        d.windows[kEditor] = {kEditorPid, Rect{0, 0, 500, 500}, Rect{0, 0, 500, 500}, true, false,
                              kMonitor};
        d.images[kGamePid] = "/home/player/.wine/drive_c/Rust/RustClient.exe";
        d.images[kEditorPid] = "/usr/bin/gedit";
        // "main" somewhere the game's frame does not cover.
        main_record().frame = Rect{1000, 100, 1900, 1000};
        main_record().monitor = kMonitor;
        // Cleared last, so the calls made while opening the windows are not in the log the tests
        // compare against.
        d.calls.clear();
    }

    sim::SimDesktop& desktop() { return *sim.desktop; }
    shell::NativeWindow overlay() { return sim.windows.at("overlay").native; }
    sim::SimDesktop::NativeRecord& overlay_record() { return desktop().windows.at(overlay()); }
    sim::SimDesktop::NativeRecord& main_record() {
        return desktop().windows.at(sim.windows.at("main").native);
    }
    // Copies the shared overlay state while holding its lock, so the assertions read a snapshot.
    zandrel::OverlayState state() { return *zandrel::get_overlay_state(app)->lock(); }

    void front(std::optional<shell::NativeWindow> window) { desktop().foreground_window = window; }
    // One tracker pass followed by pump, so the scripts, webview requests and window changes the
    // pass queued have taken effect before checks.
    void pass() {
        zandrel::track_overlay(app, desktop(), tracker);
        sim.pump();
    }
    void set_hotkeys(const char* list) {
        ASSERT_TRUE(zandrel::set_hotkeys(app, *zandrel::read_hotkey_list(Json::parse(list))));
    }
    // Counts overlay scripts naming the event in single quotes, which is how each dispatch of that
    // custom event appears.
    size_t events(const std::string& event) {
        const auto scripts = sim.scripts("overlay");
        return std::count_if(scripts.begin(), scripts.end(), [&](const std::string& s) {
            return s.find("'" + event + "'") != std::string::npos;
        });
    }
    // Counts register attempts for this id in the shortcut log, including attempts that failed
    // because the combination was held elsewhere.
    size_t registrations(const KeyCombination& c) {
        return std::count(sim.shortcut_log.begin(), sim.shortcut_log.end(),
                          "register " + std::to_string(c.id));
    }
    const std::vector<bool>& page_requests() { return sim.webviews.at("page").visibility_requests; }

    // p is declared before sim and app, so it is constructed first and both references bind to a
    // built object.
    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
    // Carries state from pass to pass: the registered combinations, the last wanted list and the
    // page visibility.
    zandrel::TrackerState tracker;
    // No test sets an edit hotkey before its first grab, so this is the default the tracker is
    // expected to grab.
    const KeyCombination edit = combo("Ctrl+Shift+Backquote");
    const KeyCombination a = combo("Ctrl+KeyA"), b = combo("Alt+F5");
};

// Each step acts, runs one pass, then checks overlay visibility, edit mode, and that the grabbed
// keys equal tracker.registered. With the game in front and edit off, the edit hotkey and both
// page hotkeys are grabbed. In edit mode only the edit hotkey is grabbed, and with anything else
// in front nothing is.
TEST_F(TrackerTest, FollowsTheFrontWindowAndEditModePassByPass) {
    set_hotkeys(R"([["Ctrl+KeyA",1],["Alt+F5",2]])");
    using Grabs = std::vector<KeyCombination>;
    const struct Step {
        const char* what;
        std::function<void()> act;
        bool overlay_shown;
        bool edit_mode;
        Grabs grabbed;
    } steps[] = {
        {"nothing in front", [&] { front(std::nullopt); }, false, false, {}},
        {"another program", [&] { front(kEditor); }, false, false, {}},
        {"the game, edit off", [&] { front(kGame); }, true, false, {edit, a, b}},
        {"the same again", [] {}, true, false, {edit, a, b}},
        // set_edit_mode brings the overlay to the front: the overlay keeps edit mode.
        {"edit on, the overlay in front",
         [&] { zandrel::set_edit_mode(app, true, true); },
         true,
         true,
         {edit}},
        {"the game, edit on", [&] { front(kGame); }, true, true, {edit}},
        {"the overlay again", [&] { front(overlay()); }, true, true, {edit}},
        // Another program in front leaves edit mode and hides the overlay in one pass.
        {"another program, edit on", [&] { front(kEditor); }, false, false, {}},
        {"the game again", [&] { front(kGame); }, true, false, {edit, a, b}},
        {"nothing in front again", [&] { front(std::nullopt); }, false, false, {}},
    };
    for (const auto& step : steps) {
        step.act();
        pass();
        EXPECT_EQ(overlay_record().visible, step.overlay_shown) << step.what;
        EXPECT_EQ(state().edit_mode, step.edit_mode) << step.what;
        EXPECT_EQ(sim.grabbed, step.grabbed) << step.what;
        EXPECT_EQ(tracker.registered, step.grabbed) << step.what;
    }
    // Edit mode is entered once and left once, which gives two edit events.
    EXPECT_EQ(events("zandrel:edit"), 2u);
    // Coming back to the same game window is no change.
    EXPECT_EQ(events("zandrel:game"), 1u);
}

// The first two passes settle the tracker, so afterwards only the front window changes. Hiding
// then takes a single hide call. Showing takes show plus place_topmost with no rectangle, because
// the client area has not moved.
TEST_F(TrackerTest, AFrontChangeAloneIsSeenByTheNextPass) {
    set_hotkeys(R"([["Ctrl+KeyA",1]])");
    front(kGame);
    pass();
    pass();
    ASSERT_TRUE(overlay_record().visible);
    const auto n = std::to_string(overlay());
    // Between the passes only the front window changes: nothing moves, no command comes.
    for (const auto& [window, shown, grabbed] :
         {std::tuple{kEditor, false, std::vector<KeyCombination>{}},
          std::tuple{kGame, true, std::vector<KeyCombination>{edit, a}}}) {
        front(window);
        desktop().calls.clear();
        pass();
        EXPECT_EQ(overlay_record().visible, shown) << window;
        const std::vector<std::string> calls =
            shown ? std::vector<std::string>{"show " + n, "place_topmost " + n}
                  : std::vector<std::string>{"hide " + n};
        EXPECT_EQ(desktop().calls, calls) << window;
        EXPECT_EQ(sim.grabbed, grabbed) << window;
    }
}

// set_edit_mode with the last argument true puts the overlay in front. When the editor then takes
// the front, the pass turns edit mode off and makes the overlay click-through before hiding it. It
// leaves the editor in front and sends zandrel:edit with detail false.
TEST_F(TrackerTest, LeavingEditModeForAnotherProgramKeepsItInFront) {
    front(kGame);
    pass();
    zandrel::set_edit_mode(app, true, true);
    front(kEditor);
    desktop().calls.clear();
    pass();
    EXPECT_FALSE(state().edit_mode);
    EXPECT_EQ(desktop().foreground_window, kEditor);
    const auto n = std::to_string(overlay());
    EXPECT_EQ(desktop().calls,
              (std::vector<std::string>{"click_through " + n + " on", "hide " + n}));
    EXPECT_EQ(sim.scripts("overlay").back(),
              "window.dispatchEvent(new CustomEvent('zandrel:edit', { detail: false }))");
}

// The first pass places the overlay at the client rect, shows it and places it topmost again.
// After that, a rect is sent only when the client area differs from the stored overlay_rect.
TEST_F(TrackerTest, PlacesTheOverlayOverTheClientAreaOnlyWhenItChanges) {
    const auto n = std::to_string(overlay());
    front(kGame);
    pass();
    EXPECT_EQ(desktop().calls,
              (std::vector<std::string>{"place_topmost " + n + " " + rect_text(kGameClient),
                                        "show " + n, "place_topmost " + n}));
    EXPECT_EQ(state().overlay_rect, kGameClient);
    EXPECT_TRUE(overlay_record().topmost);
    EXPECT_TRUE(overlay_record().click_through);
    // Shown without activation: the game keeps the front.
    EXPECT_EQ(desktop().foreground_window, kGame);

    desktop().calls.clear();
    pass();
    EXPECT_TRUE(desktop().calls.empty());

    const Rect moved{300, 200, 1000, 700};
    desktop().windows[kGame].client = moved;
    pass();
    EXPECT_EQ(desktop().calls,
              std::vector<std::string>{"place_topmost " + n + " " + rect_text(moved)});

    // A minimized (empty) client area or a failing query leaves the overlay where it was.
    for (std::optional<Rect> client :
         {std::optional<Rect>(Rect{300, 200, 300, 200}),
          std::optional<Rect>(Rect{300, 200, 1000, 200}), std::optional<Rect>()}) {
        // {300,200,300,200} has zero width and {300,200,1000,200} zero height; both count as
        // empty, like a failed query (nullopt), so no call is made and overlay_rect stays at
        // moved.
        desktop().windows[kGame].client = client;
        desktop().calls.clear();
        pass();
        EXPECT_TRUE(desktop().calls.empty());
        EXPECT_EQ(state().overlay_rect, moved);
    }

    // Away from the front the overlay is hidden where it is, and comes back there.
    desktop().windows[kGame].client = moved;
    // The client area is restored first, so the return to the game needs only show and
    // place_topmost with no new rect.
    front(kEditor);
    desktop().calls.clear();
    pass();
    EXPECT_EQ(desktop().calls, std::vector<std::string>{"hide " + n});
    front(kGame);
    desktop().calls.clear();
    pass();
    EXPECT_EQ(desktop().calls, (std::vector<std::string>{"show " + n, "place_topmost " + n}));
}

// game_window is kept while another program is in front. The event fires only when a pass finds a
// game window different from the stored one: kGame coming back gives none, while kOtherGame, with
// the same pid and image, gives the second.
TEST_F(TrackerTest, GameEventOnlyForANewGameWindow) {
    front(kGame);
    pass();
    EXPECT_EQ(events("zandrel:game"), 1u);
    EXPECT_EQ(sim.scripts("overlay").back(),
              "window.dispatchEvent(new CustomEvent('zandrel:game'))");
    pass();
    front(kEditor);
    pass();
    EXPECT_EQ(state().game_window, kGame);  // kept while the game is away
    front(kGame);
    pass();
    EXPECT_EQ(events("zandrel:game"), 1u);
    front(kOtherGame);
    pass();
    EXPECT_EQ(events("zandrel:game"), 2u);
    EXPECT_EQ(state().game_window, kOtherGame);
}

// The cases show that the final path component, split at either slash kind, must equal the game's
// image name ignoring case. A suffix, a prefix, a trailing space, a shortened name, the name used
// as a folder or an empty path all fail.
TEST_F(TrackerTest, RecognisesTheGameByItsImageName) {
    const struct {
        const char* image;
        bool game;
    } cases[] = {
        {"C:\\Games\\Rust\\rustclient.exe", true},
        {"/opt/rust/RUSTCLIENT.EXE", true},
        {"RustClient.Exe", true},
        {"/a\\b/rustclient.exe", true},
        {"/opt/rust/rustclient.exe.bak", false},
        {"/opt/rustclient.exe/launcher", false},
        {"C:\\rustclient.exe\\game.exe", false},
        {"/opt/rust/xrustclient.exe", false},
        {"/opt/rust/rustclient.ex", false},
        {"/opt/rust/rustclient.exe ", false},
        {"/opt/rust/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zandrel::is_game_image(c.image), c.game) << c.image;
        // Through a pass: the overlay is shown only for the game.
        desktop().images[kGamePid] = c.image;
        front(kGame);
        pass();
        EXPECT_EQ(overlay_record().visible, c.game) << c.image;
        (void)desktop().hide(overlay());
    }
    // No process id or no image: not the game.
    desktop().images[kGamePid] = "rustclient.exe";
    // Process id 0 counts as no process, so the image is not looked up as the game.
    desktop().windows[kGame].pid = 0;
    pass();
    EXPECT_FALSE(overlay_record().visible);
    desktop().windows[kGame].pid = kGamePid;
    // A pid with no image entry is not the game either.
    desktop().images.erase(kGamePid);
    pass();
    EXPECT_FALSE(overlay_record().visible);
}

// a is held by another program, so its registration fails, but last_wanted still lists it. Passes
// with an unchanged wanted list do not retry. Leaving the front empties the wanted list, so coming
// back is a change and a is tried once more.
TEST_F(TrackerTest, AHeldCombinationIsRetriedOnlyWhenTheWantedListChanges) {
    sim.held_elsewhere.insert(a.id);
    set_hotkeys(R"([["Ctrl+KeyA",1],["Alt+F5",2]])");
    front(kGame);
    pass();
    EXPECT_EQ(sim.grabbed, (std::vector<KeyCombination>{edit, b}));
    EXPECT_EQ(tracker.last_wanted, (std::vector<KeyCombination>{edit, a, b}));
    EXPECT_EQ(registrations(a), 1u);
    const auto log_size = sim.shortcut_log.size();
    pass();
    pass();
    EXPECT_EQ(sim.shortcut_log.size(), log_size);  // a steady state registers nothing

    // The game leaves the front and comes back: tried again.
    front(kEditor);
    pass();
    EXPECT_TRUE(sim.grabbed.empty());
    sim.held_elsewhere.clear();
    front(kGame);
    pass();
    EXPECT_EQ(registrations(a), 2u);
    EXPECT_EQ(sim.grabbed, (std::vector<KeyCombination>{edit, a, b}));

    // New page hotkeys: only the difference is registered and unregistered.
    sim.shortcut_log.clear();
    // Only a leaves and Ctrl+Digit1 arrives, while b and the edit hotkey stay, so the log has
    // exactly one unregister followed by one register.
    set_hotkeys(R"([["Alt+F5",2],["Ctrl+Digit1",3]])");
    pass();
    EXPECT_EQ(sim.shortcut_log,
              (std::vector<std::string>{"unregister " + std::to_string(a.id),
                                        "register " + std::to_string(combo("Ctrl+Digit1").id)}));
    EXPECT_EQ(tracker.registered, (std::vector<KeyCombination>{edit, b, combo("Ctrl+Digit1")}));
}

// set_edit_hotkey leaves the current grab untouched; the swap to the new combination happens on
// the next pass.
TEST_F(TrackerTest, ANewEditHotkeyIsRegisteredOnTheNextPass) {
    front(kGame);
    pass();
    ASSERT_TRUE(zandrel::set_edit_hotkey(app, "Alt+KeyE"));
    EXPECT_EQ(sim.grabbed, std::vector<KeyCombination>{edit});
    pass();
    EXPECT_EQ(sim.grabbed, std::vector<KeyCombination>{combo("Alt+KeyE")});
}

// Page visibility is worked out on every pass, but a request is sent only on the first pass or
// when the result changes.
TEST_F(TrackerTest, PageIsInvisibleWhileMainCannotBeSeen) {
    // The first pass sets the visibility even when it is true.
    front(kEditor);
    pass();
    EXPECT_EQ(page_requests(), std::vector<bool>{true});
    pass();
    EXPECT_EQ(page_requests(), std::vector<bool>{true});

    const struct {
        const char* what;
        std::optional<shell::NativeWindow> front;
        Rect main_frame;
        std::optional<Rect> monitor;
        bool visible;
        bool minimized;
        Rect game_frame;
        bool page_visible;
    } cases[] = {
        {"game elsewhere", kGame, {1000, 100, 1900, 1000}, kMonitor, true, false, kGameFrame, true},
        {"inside the game", kGame, {100, 100, 1300, 700}, kMonitor, true, false, kGameFrame, false},
        {"edges equal", kGame, kGameFrame, kMonitor, true, false, kGameFrame, false},
        {"one pixel out", kGame, {90, 20, 1391, 780}, kMonitor, true, false, kGameFrame, true},
        {"off its monitor does not count",
         kGame,
         {-300, -50, 1920, 1080},
         kMonitor,
         true,
         false,
         {0, 0, 1920, 1080},
         false},
        {"on-monitor part out",
         kGame,
         {-300, -50, 1920, 1080},
         kMonitor,
         true,
         false,
         {0, 0, 1919, 1080},
         true},
        {"no monitor: unclipped",
         kGame,
         {-300, -50, 1920, 1080},
         std::nullopt,
         true,
         false,
         {0, 0, 1920, 1080},
         true},
        {"covered but the game away",
         kEditor,
         {100, 100, 1300, 700},
         kMonitor,
         true,
         false,
         kGameFrame,
         true},
        {"minimized", kEditor, {1000, 100, 1900, 1000}, kMonitor, true, true, kGameFrame, false},
        {"hidden",
         std::nullopt,
         {1000, 100, 1900, 1000},
         kMonitor,
         false,
         false,
         kGameFrame,
         false},
        {"restored", kGame, {1000, 100, 1900, 1000}, kMonitor, true, false, kGameFrame, true},
    };
    // Edges equal still counts as covered, while right 1391 past 1390 does not. Clipping main to
    // kMonitor gives 0,0,1920,1080, which equals the game frame, while no monitor leaves main
    // unclipped and larger. The results run
    // true,false,false,true,false,true,true,true,false,false,true, so the initial true plus six
    // changes makes seven requests.
    for (const auto& c : cases) {
        front(c.front);
        main_record().frame = c.main_frame;
        main_record().monitor = c.monitor;
        main_record().visible = c.visible;
        main_record().minimized = c.minimized;
        desktop().windows[kGame].frame = c.game_frame;
        pass();
        EXPECT_EQ(tracker.page_visible, c.page_visible) << c.what;
        EXPECT_EQ(sim.webviews.at("page").visible, c.page_visible) << c.what;
    }
    // A request only when the result changes.
    EXPECT_EQ(page_requests(), (std::vector<bool>{true, false, true, false, true, false, true}));
}

// Minimizing through the window API and pumping updates the simulated record, so the next pass
// sees main minimized and hides page.
TEST_F(TrackerTest, MinimizingMainHidesPageAndRestoringShowsIt) {
    front(kEditor);
    pass();
    ASSERT_TRUE(app.window("main")->minimize());
    sim.pump();
    pass();
    EXPECT_FALSE(sim.webviews.at("page").visible);
    ASSERT_TRUE(app.window("main")->unminimize());
    sim.pump();
    pass();
    EXPECT_TRUE(sim.webviews.at("page").visible);
    EXPECT_EQ(page_requests(), (std::vector<bool>{true, false, true}));
}

// With no main window, the fresh TrackerState's page_visible stays false after the pass.
TEST_F(TrackerTest, WithoutMainThePassEndsBeforeThePage) {
    auto fresh = sim::make_program();
    ASSERT_TRUE(zandrel::create_overlay_window(fresh.app,
                                               zandrel::site_origin(fresh.app.config(), "site")));
    zandrel::TrackerState state;
    zandrel::track_overlay(fresh.app, *fresh.sim->desktop, state);
    EXPECT_FALSE(state.page_visible);
}

// Main is clipped to its monitor when one is given, then must lie within the game rect, with equal
// edges counting as inside. For example, 1800,900,2500,1500 clips to 1800,900,1920,1080, which
// equals the game rect.
TEST(CoveredTest, ClipsMainToItsMonitorAndCountsEdgesAsInside) {
    const Rect monitor{0, 0, 1920, 1080};
    const struct {
        Rect main;
        std::optional<Rect> monitor;
        Rect game;
        bool covered;
    } cases[] = {
        {{10, 10, 100, 100}, monitor, {10, 10, 100, 100}, true},
        {{10, 10, 100, 100}, monitor, {11, 10, 100, 100}, false},
        {{10, 10, 100, 100}, monitor, {10, 11, 100, 100}, false},
        {{10, 10, 100, 100}, monitor, {10, 10, 99, 100}, false},
        {{10, 10, 100, 100}, monitor, {10, 10, 100, 99}, false},
        {{-500, -500, 2500, 1500}, monitor, monitor, true},
        {{-500, -500, 2500, 1500}, std::nullopt, monitor, false},
        {{1800, 900, 2500, 1500}, monitor, {1800, 900, 1920, 1080}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zandrel::is_covered(c.main, c.monitor, c.game), c.covered)
            << rect_text(c.main) << " in " << rect_text(c.game);
    }
}

}  // namespace
