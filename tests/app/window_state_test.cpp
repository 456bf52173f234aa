#include <gtest/gtest.h>

#include <fstream>

#include "shell/files.h"
#include "shell/services/window_state.h"
#include "sim.h"

namespace {

using shell::WindowStateEntry;

constexpr shell::Rect kMonitor{0, 0, 1920, 1080};

void write_state(sim::SimBackend& s, const std::string& text) {
    auto dir = s.config_home_dir / "app.zandrel.desktop";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ".window-state.json", std::ios::binary) << text;
}

WindowStateEntry entry(uint32_t width, uint32_t height, int32_t x, int32_t y) {
    WindowStateEntry e;
    e.width = width;
    e.height = height;
    e.x = x;
    e.y = y;
    return e;
}

// What "main" was asked to do when it was built over the saved state, and the state saved at
// the end.
struct Run {
    std::vector<std::string> requests;
    WindowStateEntry saved;
};

Run open_and_quit(const std::string& state, std::vector<shell::Rect> monitors = {kMonitor},
                  const std::function<void(sim::SimBackend&)>& while_open = {}) {
    auto [sim, app] = sim::make_program([&](sim::SimBackend& s) {
        s.monitor_rects = monitors;
        write_state(s, state);
    });
    Run run;
    if (!app.build_window({.label = "main", .visible = false})) return run;
    run.requests = sim->windows["main"].requests;
    if (while_open) while_open(*sim);
    app.exit(0);
    sim->pump();
    auto text = shell::read_file(*app.config_dir() / ".window-state.json");
    auto store = shell::parse_window_state(text ? *text : "");
    if (store && store->contains("main")) run.saved = store->at("main");
    return run;
}

std::string state_of(const WindowStateEntry& e) {
    return shell::serialize_window_state({{"main", e}});
}

TEST(WindowState, RestoredSizesFitTheMonitorTheWindowOpensOn) {
    struct Case {
        const char* name;
        std::string state;
        std::vector<shell::Rect> monitors;
        std::vector<std::string> requests;
    };
    const shell::Rect right{1920, 0, 3200, 1024};
    auto maximized = entry(40000, 40000, 100, 50);
    maximized.maximized = true;
    const std::vector<Case> cases = {
        {"fits already",
         state_of(entry(1000, 700, 100, 50)),
         {kMonitor},
         {"set_position 100,50", "set_size 1000x700", "show", "focus"}},
        {"40000 square",
         state_of(entry(40000, 40000, 100, 50)),
         {kMonitor},
         {"set_position 0,0", "set_size 1920x1080", "show", "focus"}},
        {"100000 wide",
         state_of(entry(100000, 700, 100, 50)),
         {kMonitor},
         {"set_position 0,50", "set_size 1920x700", "show", "focus"}},
        {"from a larger monitor, off its right edge",
         state_of(entry(1800, 1000, 1000, 500)),
         {kMonitor},
         {"set_position 120,80", "set_size 1800x1000", "show", "focus"}},
        {"on the second monitor",
         state_of(entry(1600, 1000, 2000, 50)),
         {kMonitor, right},
         {"set_position 1920,24", "set_size 1280x1000", "show", "focus"}},
        {"off every monitor: the size still fits",
         state_of(entry(4000, 3000, 5000, 0)),
         {kMonitor},
         {"set_size 1920x1080", "show", "focus"}},
        {"widths past 2^31",
         R"({"main":{"width":4294967295,"height":2147483648,"x":-100,"y":-100}})",
         {kMonitor},
         {"set_position 0,0", "set_size 1920x1080", "show", "focus"}},
        {"x at the end of the range",
         R"({"main":{"x":2147483647,"width":1,"height":1}})",
         {kMonitor},
         {"set_size 1x1", "show", "focus"}},
        {"no monitor known: the shell's limit",
         state_of(entry(100000, 100000, 0, 0)),
         {},
         {"set_size 32767x32767", "show", "focus"}},
        {"maximized",
         state_of(maximized),
         {kMonitor},
         {"set_position 0,0", "set_size 1920x1080", "maximize", "show", "focus"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_and_quit(c.state, c.monitors).requests, c.requests) << c.name;
    }
}

TEST(WindowState, ABadStateIsSavedBackSane) {
    auto maximized = entry(40000, 40000, 100, 50);
    maximized.maximized = true;
    for (const auto& saved :
         {entry(40000, 40000, 100, 50), entry(100000, 700, 100, 50), maximized}) {
        auto run = open_and_quit(state_of(saved));
        EXPECT_LE(run.saved.width, 1920u);
        EXPECT_LE(run.saved.height, 1080u);
        EXPECT_GT(run.saved.width, 0u);
        EXPECT_EQ(run.saved.maximized, saved.maximized);
    }
}

TEST(WindowState, FullScreenIsSavedAsTheWindowIs) {
    auto full = entry(1000, 700, 100, 50);
    full.fullscreen = true;
    // Restored full screen, then left: the next start is not full screen.
    auto left = open_and_quit(state_of(full), {kMonitor}, [](sim::SimBackend& s) {
        s.windows["main"].fullscreen = false;
        s.resize("main", {1000, 700});
    });
    EXPECT_EQ(left.requests, (std::vector<std::string>{"set_position 100,50", "set_size 1000x700",
                                                       "fullscreen", "show", "focus"}));
    EXPECT_FALSE(left.saved.fullscreen);
    EXPECT_EQ(left.saved.width, 1000u);

    // Made full screen while running: saved so, with the size to return to kept.
    auto entered =
        open_and_quit(state_of(entry(1000, 700, 100, 50)), {kMonitor}, [](sim::SimBackend& s) {
            s.windows["main"].fullscreen = true;
            s.resize("main", {1920, 1080});
        });
    EXPECT_TRUE(entered.saved.fullscreen);
    EXPECT_EQ(entered.saved.width, 1000u);
    EXPECT_EQ(entered.saved.height, 700u);
}

TEST(WindowState, AnUnreadableOrDamagedFileIsIgnored) {
    const std::vector<std::string> damaged = {
        std::string(R"({"main":{"width":1000,"height":700}})") + '\0' + "junk",
        "{\"main\":{\"width\":1000,\"height\":700}",
        "[]",
    };
    for (const auto& text : damaged) {
        EXPECT_EQ(open_and_quit(text).requests, (std::vector<std::string>{})) << text;
    }
    auto [sim, app] = sim::make_program([](sim::SimBackend& s) {
        std::filesystem::create_directories(s.config_home_dir / "app.zandrel.desktop" /
                                            ".window-state.json");
    });
    ASSERT_TRUE(app.build_window({.label = "main", .visible = false}));
    EXPECT_TRUE(sim->windows["main"].requests.empty());
}

}  // namespace
