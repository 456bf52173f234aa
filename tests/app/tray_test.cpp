// The tray icon, its menu and the close-to-tray choice, on the simulated back end.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/settings.h"
#include "app/site_views.h"
#include "app/tray.h"
#include "sim/sim.h"

namespace {

using Kind = shell::MenuEntry::Kind;
using shell::ButtonState;
using shell::MouseButton;
using shell::TrayIconEvent;

// A menu entry cut down to kind, id, text and check mark, with a defaulted ==, so a whole menu can
// be compared in one EXPECT_EQ while any other field of shell::MenuEntry stays out of the
// comparison.
struct Entry {
    Kind kind;
    std::string id, text;
    bool checked;
    bool operator==(const Entry&) const = default;
};

// Copies the tray's menu in order, so comparing the result also checks the order of the entries.
std::vector<Entry> entries(const shell::TrayOptions& tray) {
    std::vector<Entry> out;
    for (const auto& e : tray.menu) out.push_back({e.kind, e.id, e.text, e.checked});
    return out;
}

class TrayTest : public ::testing::Test {
  protected:
    // close_to_tray is a namespace-wide flag that several tests flip; setting it before each test
    // keeps one test's choice from reaching the next.
    void SetUp() override { zandrel::close_to_tray = true; }

    // Each program gets this fixture's config home, so settings saved by one program in a test are
    // read by the next one built in the same test; the language id is handed to the simulated back
    // end as given.
    sim::SimApp make(uint16_t language = 0x0409) {
        return sim::make_program([&](sim::SimBackend& s) {
            s.config_home_dir = home.path;
            s.language = language;
        });
    }

    sim::TempDir home;
};

TEST_F(TrayTest, MenuTextsFollowTheUiLanguage) {
    // Both menus keep the same ids, kinds and order and differ only in their texts; the check mark
    // is set because nothing is stored in the fresh config home.
    const std::vector<Entry> english = {
        {Kind::Item, "open", "Open Zandrel", false},
        {Kind::Check, "close-to-tray", "Minimize to tray on close", true},
        {Kind::Separator, "", "", false},
        {Kind::Item, "quit", "Quit", false}};
    const std::vector<Entry> russian = {
        {Kind::Item, "open", "Открыть Zandrel", false},
        {Kind::Check, "close-to-tray", "Сворачивать в трей при закрытии", true},
        {Kind::Separator, "", "", false},
        {Kind::Item, "quit", "Выход", false}};
    struct Case {
        uint16_t langid;
        const std::vector<Entry>* menu;
    };
    // Two of these ids expect the Russian texts and the other three the English ones.
    for (const Case& c : {Case{0x0409, &english}, Case{0x0419, &russian}, Case{0x0819, &russian},
                          Case{0x0422, &english}, Case{0x0423, &english}}) {
        SCOPED_TRACE(c.langid);
        // A fresh program for each case, so each menu is built under that case's language alone.
        auto p = make(c.langid);
        ASSERT_TRUE(zandrel::build_tray(p.app));
        ASSERT_TRUE(p.sim->tray);
        EXPECT_EQ(entries(*p.sim->tray), *c.menu);
    }
}

TEST_F(TrayTest, IconIsMainWithTooltipAndMenuOnRightClickOnly) {
    auto p = make();
    ASSERT_TRUE(zandrel::build_tray(p.app));
    const auto& tray = *p.sim->tray;
    EXPECT_EQ(tray.id, "main");
    EXPECT_EQ(tray.tooltip, "Zandrel");
    ASSERT_TRUE(p.app.default_icon());
    EXPECT_EQ(tray.icon, *p.app.default_icon());
    // The menu opens on a right click; a left click goes to on_icon, which
    // OnlyALeftReleaseOrOpenBringsMainBack exercises.
    EXPECT_FALSE(tray.menu_on_left_click);
    EXPECT_TRUE(tray.on_menu);
    EXPECT_TRUE(tray.on_icon);
}

TEST_F(TrayTest, StoredChoiceSetsTheFlagAndTheCheckMark) {
    struct Case {
        const char* name;
        std::optional<zandrel::Settings> stored;
        bool close_to_tray;
    };
    for (const Case& c : {Case{"no file", std::nullopt, true},
                          Case{"stored true", zandrel::Settings{true, std::nullopt}, true},
                          Case{"stored false", zandrel::Settings{false, "Ctrl+Alt+E"}, false}}) {
        SCOPED_TRACE(c.name);
        sim::TempDir dir;
        auto p = sim::make_program([&](sim::SimBackend& s) { s.config_home_dir = dir.path; });
        if (c.stored) zandrel::save_settings(p.app, *c.stored);
        // The flag starts opposite to the expected value, so the check below proves build_tray set
        // it from the stored choice rather than leaving it as it was.
        zandrel::close_to_tray = !c.close_to_tray;

        ASSERT_TRUE(zandrel::build_tray(p.app));
        EXPECT_EQ(zandrel::close_to_tray, c.close_to_tray);
        // Entry 1 is the close-to-tray check item, by the menu order checked in
        // MenuTextsFollowTheUiLanguage.
        EXPECT_EQ(p.sim->tray->menu.at(1).checked, c.close_to_tray);
        // Reading never creates the file.
        auto path = zandrel::settings_path(p.app);
        ASSERT_TRUE(path);
        EXPECT_EQ(std::filesystem::exists(*path), c.stored.has_value());
    }
}

TEST_F(TrayTest, StoredFalseMakesCloseEndTheProgram) {
    auto p = make();
    zandrel::save_settings(p.app, {false, std::nullopt});
    ASSERT_TRUE(zandrel::build_tray(p.app));
    ASSERT_TRUE(zandrel::open_main_ui(p.app));
    // With the stored choice false, closing "main" removes the window and the program exits with 0
    // instead of hiding to the tray.
    p.sim->user_close("main");
    p.sim->pump();
    EXPECT_EQ(p.sim->windows.count("main"), 0u);
    EXPECT_EQ(p.sim->exit_code, 0);
}

TEST_F(TrayTest, CheckItemWrittenTwiceKeepsTheEditHotkey) {
    auto p = make();
    zandrel::save_settings(p.app, {true, "Ctrl+Alt+E"});
    ASSERT_TRUE(zandrel::build_tray(p.app));

    // Each toggle writes the settings file; the edit hotkey stored beside the flag must survive
    // both writes while the flag goes false and then back to true.
    p.sim->choose_tray_item("close-to-tray");
    EXPECT_FALSE(zandrel::close_to_tray);
    EXPECT_EQ(zandrel::load_settings(p.app), (zandrel::Settings{false, "Ctrl+Alt+E"}));

    p.sim->choose_tray_item("close-to-tray");
    EXPECT_TRUE(zandrel::close_to_tray);
    EXPECT_EQ(zandrel::load_settings(p.app), (zandrel::Settings{true, "Ctrl+Alt+E"}));
}

// When nothing can be saved, the check item still changes the in-memory flag, so closing "main"
// then ends the program with 0.
TEST_F(TrayTest, UnsavableChoiceStillHoldsForThisRun) {
    auto p = sim::make_program();  // no config home: saving does nothing
    ASSERT_TRUE(zandrel::build_tray(p.app));
    p.sim->choose_tray_item("close-to-tray");
    EXPECT_FALSE(zandrel::close_to_tray);
    ASSERT_TRUE(zandrel::open_main_ui(p.app));
    p.sim->user_close("main");
    p.sim->pump();
    EXPECT_EQ(p.sim->exit_code, 0);
}

TEST_F(TrayTest, QuitExitsZeroWhileCloseToTrayIsSet) {
    auto p = make();
    ASSERT_TRUE(zandrel::build_tray(p.app));
    ASSERT_TRUE(zandrel::open_main_ui(p.app));
    ASSERT_TRUE(zandrel::close_to_tray);
    // Quit ends the program with 0 even though close_to_tray would make a window close hide the
    // window instead.
    p.sim->choose_tray_item("quit");
    p.sim->pump();
    EXPECT_EQ(p.sim->exit_code, 0);
}

// While "main" does not exist yet, none of these creates a window or ends the program: the open
// item, a left release on the icon, and an id the menu does not have.
TEST_F(TrayTest, OpenAndClickBeforeMainExistsDoNothing) {
    auto p = make();
    ASSERT_TRUE(zandrel::build_tray(p.app));
    p.sim->choose_tray_item("open");
    p.sim->click_tray({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
    p.sim->choose_tray_item("no-such-item");
    p.sim->pump();
    EXPECT_TRUE(p.sim->windows.empty());
    EXPECT_FALSE(p.sim->exit_code);
}

TEST_F(TrayTest, OnlyALeftReleaseOrOpenBringsMainBack) {
    struct Case {
        const char* name;
        TrayIconEvent event;
        bool shows;
    };
    using K = TrayIconEvent::Kind;
    // Of every icon event here only a left button release shows the window again; a press, other
    // buttons, a double click and pointer movement over the icon leave it hidden.
    for (const Case& c : {
             Case{"left release", {K::Click, MouseButton::Left, ButtonState::Up}, true},
             Case{"left press", {K::Click, MouseButton::Left, ButtonState::Down}, false},
             Case{"right release", {K::Click, MouseButton::Right, ButtonState::Up}, false},
             Case{"middle release", {K::Click, MouseButton::Middle, ButtonState::Up}, false},
             Case{"double click", {K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
             Case{"enter", {K::Enter, MouseButton::Left, ButtonState::Up}, false},
             Case{"move", {K::Move, MouseButton::Left, ButtonState::Up}, false},
             Case{"leave", {K::Leave, MouseButton::Left, ButtonState::Up}, false},
         }) {
        SCOPED_TRACE(c.name);
        auto p = make();
        ASSERT_TRUE(zandrel::build_tray(p.app));
        ASSERT_TRUE(zandrel::open_main_ui(p.app));
        p.sim->user_close("main");  // hidden to the tray
        p.sim->pump();
        auto& main = p.sim->windows.at("main");
        ASSERT_FALSE(main.visible);
        // Clearing the requests left by opening and hiding means only what the click caused is
        // compared below.
        main.requests.clear();

        p.sim->click_tray(c.event);
        p.sim->pump();
        EXPECT_EQ(main.visible, c.shows);
        // A window brought back is asked, in this order, to unminimize, show and take the focus.
        const std::vector<std::string> shown{"unminimize", "show", "focus"};
        EXPECT_EQ(main.requests, c.shows ? shown : std::vector<std::string>{});
    }

    // The open item of the menu also brings a hidden "main" back.
    auto p = make();
    ASSERT_TRUE(zandrel::build_tray(p.app));
    ASSERT_TRUE(zandrel::open_main_ui(p.app));
    p.sim->user_close("main");
    p.sim->pump();
    p.sim->choose_tray_item("open");
    p.sim->pump();
    EXPECT_TRUE(p.sim->windows.at("main").visible);
}

TEST_F(TrayTest, FailingTrayStopsStartUpBeforeAnyWindow) {
    auto p = sim::make_program([&](sim::SimBackend& s) {
        s.config_home_dir = home.path;
        s.fail_tray = true;
    });
    // build_tray reports the failure by returning false; run must then stop the program on its
    // own.
    EXPECT_FALSE(zandrel::build_tray(p.app));

    // Stderr is captured before run so the setup-hook message it prints can be searched
    // afterwards.
    testing::internal::CaptureStderr();
    std::optional<int> stopped;
    // The simulated back end turns a process exit into sim::Terminated; catching it lets the test
    // read the code instead of the test process ending.
    try {
        shell::run(p.app);
    } catch (const sim::Terminated& t) {
        stopped = t.code;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped) << "the program went on";
    // The exit code must be neither 0 nor 1, and no window may exist, since the failure comes
    // before any window is built.
    EXPECT_NE(*stopped, 0);
    EXPECT_NE(*stopped, 1);
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: "),
              std::string::npos)
        << err;
    EXPECT_TRUE(p.sim->windows.empty());
}

}  // namespace
