/*
 * Checks start-up and exit of the program on a simulated back end. It covers the order in which
 * the builder registers services, state and handlers, and that setup makes the tray before the
 * main window opens. It also checks that a failing tray ends the program before any window. A
 * second start hands its arguments to the running instance and returns zero, with or without a
 * display, and only well-formed deep links are accepted. The window-state file and the settings
 * file are written and read back through the config folder that the simulator provides.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/login.h"
#include "app/main.h"
#include "app/settings.h"
#include "shell/services/deep_link.h"
#include "shell/services/window_state.h"
#include "sim/sim.h"

namespace {

// Reads the whole file as raw bytes, so JSON text is compared byte for byte with no line-ending
// translation; a file that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Registrations are recorded by name in call order, so the vector comparison checks the order as
// well as the content. The state entry is built from typeid of Login in the same way the
// registration names it, not written out by hand.
TEST(Startup, RegistersTheServicesAndHandlersInOrder) {
    auto builder = zandrel::make_builder(std::make_unique<sim::SimBackend>());
    const std::vector<std::string> expected = {
        "service:single-instance",
        "service:deep-link",
        "state:" + std::string(typeid(zandrel::Login).name()),
        "service:window-state",
        "service:updater",
        "service:notification",
        "service:opener",
        "service:global-shortcut",
        "commands",
        "setup",
        "window-events",
    };
    EXPECT_EQ(builder.registrations(), expected);
}

// make_program only builds the app, which is why the log starts empty. The tray is created inside
// shell::start itself, while the main window only exists after pump has run the queued work.
TEST(Startup, SetUpMakesTheTrayFirstThenOpensTheMainWindow) {
    auto [sim, app] = sim::make_program();
    EXPECT_TRUE(sim->log.empty());
    shell::start(app);
    ASSERT_FALSE(sim->log.empty());
    EXPECT_EQ(sim->log.front(), "create_tray main");
    sim->pump();
    EXPECT_TRUE(sim->windows.contains("main"));
    EXPECT_TRUE(app.try_state<zandrel::Login>());
}

// fail_tray makes tray creation throw inside the setup hook. start prints the wrapped error on
// stderr and ends by throwing sim::Terminated. The exit code is checked against both 0 and 1, so a
// failed setup cannot pass for a normal exit or for exit(1).
TEST(Startup, AFailingTrayStopsBeforeAnyWindow) {
    auto [sim, app] = sim::make_program([](sim::SimBackend& s) { s.fail_tray = true; });
    testing::internal::CaptureStderr();
    EXPECT_THROW(shell::start(app), sim::Terminated);
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: no tray host"),
              std::string::npos)
        << err;
    EXPECT_NE(*sim->exit_code, 0);
    EXPECT_NE(*sim->exit_code, 1);
    // Pumping after the failure shows that no window creation was still queued behind the failed
    // setup.
    sim->pump();
    EXPECT_TRUE(sim->windows.empty());
}

// With other_instance set, the single-instance service finds a running instance and run_program
// returns 0 on its own. The backend is destroyed inside run_program, so at_destruction copies the
// log out and sets torn_down while it still exists. torn_down proves the teardown happened before
// the call returned.
TEST(Startup, ASecondStartHandsOverAndReturnsZeroWithoutALoop) {
    std::vector<std::string> argv = {"/usr/bin/zandrel", "zandrel://auth?code=1"};
    auto backend = std::make_unique<sim::SimBackend>();
    backend->other_instance = true;
    backend->argv = argv;
    bool torn_down = false;
    std::vector<std::string> log;
    backend->at_destruction = [&, sim = backend.get()] {
        torn_down = true;
        log = sim->log;
    };
    EXPECT_EQ(zandrel::run_program(std::move(backend)), 0);
    EXPECT_TRUE(torn_down);
    // Ended inside the single-instance service: no tray, no window, nothing else started.
    EXPECT_TRUE(log.empty()) << log.front();
}

// Runs with no display in both cases. A second start still hands its argv over, prints nothing and
// returns 0, so the hand-over does not depend on the display. A first start prints its fatal
// message and ends with shell::kFatalExitCode.
TEST(Startup, WithoutADisplayASecondStartStillHandsOverAndEndsWithZero) {
    const std::vector<std::string> argv = {"/usr/bin/zandrel", "zandrel://auth?code=1"};
    struct Case {
        const char* name;
        bool other_instance;
        int code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a second start", true, 0, ""},
        {"the first start", false, shell::kFatalExitCode,
         "Zandrel не запустился: cannot open the display\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::vector<std::string>, std::string>> handed;
        auto backend = std::make_unique<sim::SimBackend>();
        backend->display = false;
        backend->other_instance = c.other_instance;
        backend->argv = argv;
        // The hand-over list is copied at destruction because the backend no longer exists once
        // run_program has finished.
        backend->at_destruction = [&handed, sim = backend.get()] { handed = sim->handed_over; };
        testing::internal::CaptureStderr();
        // -1 survives only if neither a return nor Terminated sets the code, so that outcome fails
        // the comparison.
        int code = -1;
        // run_program may either return a code or end by throwing Terminated with one; both paths
        // are folded into code.
        try {
            code = zandrel::run_program(std::move(backend));
        } catch (const sim::Terminated& t) {
            code = t.code;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        if (c.other_instance) {
            ASSERT_EQ(handed.size(), 1u) << c.name;
            EXPECT_EQ(handed[0].first, argv) << c.name;
        } else {
            EXPECT_TRUE(handed.empty()) << c.name;
        }
    }
}

// Only an argument list of exactly the program path plus one zandrel URL raises the open-url
// event. A bare program path, a non-URL, another scheme or an extra argument is ignored. The
// scheme is matched regardless of case and delivered lowercased, wrapped as a JSON array string,
// and current() then holds that link.
TEST(Startup, ASecondInstanceOnlyRaisesTheEventForOneDeepLink) {
    auto [sim, app] = sim::make_program();
    auto* deep_link = app.service<shell::DeepLink>();
    ASSERT_NE(deep_link, nullptr);
    std::vector<std::string> payloads;
    deep_link->on_open_url([&](const std::string& payload) { payloads.push_back(payload); });
    const std::vector<std::vector<std::string>> ignored = {
        {"/usr/bin/zandrel"},
        {"/usr/bin/zandrel", "not a url"},
        {"/usr/bin/zandrel", "https://zandrel.test/"},
        {"/usr/bin/zandrel", "zandrel://auth?code=1", "extra"},
    };
    for (const auto& args : ignored) sim->second_instance(args);
    EXPECT_TRUE(payloads.empty());
    sim->second_instance({"/usr/bin/zandrel", "ZANDREL://auth?code=1"});
    EXPECT_EQ(payloads, std::vector<std::string>{R"(["zandrel://auth?code=1"])"});
    EXPECT_EQ(deep_link->current()->href(), "zandrel://auth?code=1");
}

// The first instance's own argv is examined while make_program builds the app, so current()
// already holds its link before any on_open_url listener could be added.
TEST(Startup, TheFirstInstancesOwnDeepLinkIsExaminedBeforeAnyListener) {
    auto [sim, app] = sim::make_program([](sim::SimBackend& s) {
        s.argv = {"/usr/bin/zandrel", "zandrel://auth?code=7"};
    });
    auto* deep_link = app.service<shell::DeepLink>();
    EXPECT_EQ(deep_link->current()->href(), "zandrel://auth?code=7");
}

// exit(0) followed by pump must leave the window-state file in the app's config dir. It holds
// exactly one entry, main, with the size from the resize event and the position set on the
// simulated record.
TEST(Exit, TheWindowStateServiceWritesItsFileBeforeTheEnd) {
    auto [sim, app] = sim::make_program();
    shell::start(app);
    sim->pump();
    ASSERT_TRUE(sim->windows.contains("main"));
    sim->windows["main"].position = {40, 30};
    sim->resize("main", {1200, 800});
    app.exit(0);
    sim->pump();
    ASSERT_EQ(sim->exit_code, 0);
    auto text = read_file(*app.config_dir() / ".window-state.json");
    auto store = shell::parse_window_state(text);
    ASSERT_TRUE(store) << text;
    ASSERT_TRUE(store->contains("main"));
    EXPECT_EQ(store->at("main").width, 1200u);
    EXPECT_EQ(store->at("main").height, 800u);
    EXPECT_EQ(store->at("main").x, 40);
    EXPECT_EQ(store->at("main").y, 30);
    EXPECT_EQ(store->size(), 1u);
}

// Both windows are saved with the same entry, yet only main receives restore requests and pair
// receives none. main is built with visible false, so any show and focus come from the saved
// state. x 5000 drops set_position, maximized adds maximize before show, and a saved hidden window
// gets no show or focus.
TEST(WindowState, RestoresMainOnlyAndPositionOnlyOnAPresentMonitor) {
    struct Case {
        const char* name;
        shell::WindowStateEntry saved;
        std::vector<std::string> requests;
    };
    shell::WindowStateEntry on_screen{1000, 700, 100, 50, 0, 0, false, true, true, false};
    shell::WindowStateEntry off_screen = on_screen;
    off_screen.x = 5000;
    shell::WindowStateEntry maximized = on_screen;
    maximized.maximized = true;
    shell::WindowStateEntry hidden = on_screen;
    hidden.visible = false;
    const std::vector<Case> cases = {
        {"on screen", on_screen, {"set_position 100,50", "set_size 1000x700", "show", "focus"}},
        {"off screen", off_screen, {"set_size 1000x700", "show", "focus"}},
        {"maximized",
         maximized,
         {"set_position 100,50", "set_size 1000x700", "maximize", "show", "focus"}},
        {"saved hidden", hidden, {"set_position 100,50", "set_size 1000x700"}},
    };
    for (const auto& c : cases) {
        // The state file is written into the same app.zandrel.desktop folder under config_home_dir
        // that the app reads at build time.
        auto [sim, app] = sim::make_program([&](sim::SimBackend& s) {
            std::filesystem::create_directories(s.config_home_dir / "app.zandrel.desktop");
            std::ofstream(s.config_home_dir / "app.zandrel.desktop" / ".window-state.json")
                << shell::serialize_window_state({{"main", c.saved}, {"pair", c.saved}});
        });
        ASSERT_TRUE(app.build_window({.label = "main", .visible = false}).ok());
        ASSERT_TRUE(app.build_window({.label = "pair"}).ok());
        EXPECT_EQ(sim->windows["main"].requests, c.requests) << c.name;
        EXPECT_TRUE(sim->windows["pair"].requests.empty()) << c.name;
    }
}

// Loading with no file gives the defaults and does not create the file. Each save writes the whole
// record: save_edit_hotkey keeps closeToTray false and replaces only editHotkey, writing null for
// nullopt.
TEST(SettingsFile, SavesWholeRecordsAndReadsThemBack) {
    auto [sim, app] = sim::make_program();
    auto path = *zandrel::settings_path(app);
    EXPECT_EQ(path, sim->config_home_dir / "app.zandrel.desktop" / "settings.json");
    EXPECT_EQ(zandrel::load_settings(app), zandrel::Settings{});
    EXPECT_FALSE(std::filesystem::exists(path));

    zandrel::save_settings(app, {false, std::nullopt});
    EXPECT_EQ(read_file(path), R"({"closeToTray":false,"editHotkey":null})");
    zandrel::save_edit_hotkey(app, "Alt+KeyZ");
    EXPECT_EQ(read_file(path), R"({"closeToTray":false,"editHotkey":"Alt+KeyZ"})");
    zandrel::save_edit_hotkey(app, std::nullopt);
    EXPECT_EQ(zandrel::load_settings(app), (zandrel::Settings{false, std::nullopt}));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

// A repeated key makes the file unreadable for load_settings, which returns the defaults and
// leaves the text exactly as it was.
TEST(SettingsFile, ABrokenFileGivesTheDefaultsAndIsLeftAlone) {
    auto [sim, app] = sim::make_program();
    auto path = *zandrel::settings_path(app);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"closeToTray":false,"closeToTray":true})";
    EXPECT_EQ(zandrel::load_settings(app), zandrel::Settings{});
    EXPECT_EQ(read_file(path), R"({"closeToTray":false,"closeToTray":true})");
}

// With an empty config home there is no settings path, so save writes nothing and load returns the
// defaults.
TEST(SettingsFile, WithoutAConfigurationFolderNothingIsWritten) {
    auto [sim, app] = sim::make_program([](sim::SimBackend& s) { s.config_home_dir.clear(); });
    EXPECT_FALSE(zandrel::settings_path(app));
    zandrel::save_settings(app, {false, std::nullopt});
    EXPECT_EQ(zandrel::load_settings(app), zandrel::Settings{});
}

}  // namespace
