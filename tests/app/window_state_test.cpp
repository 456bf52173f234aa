/*
 * Checks how the shell's window-state service restores a window from a saved JSON file and writes
 * it back on exit. Each case writes the file into the simulated config home before the program
 * starts, builds "main" hidden over given monitors and work area, then compares the requests sent
 * to the window, its final geometry, or the entry saved after quitting. The cases cover sizes
 * clamped to the monitor the window opens on, least sizes and panels, the maximized and
 * full-screen flags, values past the 32-bit ranges, and files that cannot be read or parsed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/core/files.h"
#include "shell/services/window_state.h"
#include "sim/sim.h"

namespace {

using shell::WindowStateEntry;

// Rect fields are the left, top, right and bottom edges, so this monitor is 1920 by 1080, and the
// right monitor used below, 1920..3200 by 0..1024, is 1280 by 1024.
constexpr shell::Rect kMonitor{0, 0, 1920, 1080};

// Binary mode writes the text byte for byte, an embedded NUL included, which the damaged-file
// cases rely on.
void write_state(sim::SimBackend& s, const std::string& text) {
    auto dir = s.config_home_dir / "app.zandrel.desktop";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ".window-state.json", std::ios::binary) << text;
}

// Sets only size and position; the maximized and fullscreen flags keep their defaults.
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
    // Left default-constructed when no file, or no "main" entry in it, is found after quitting.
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
    // Copied right after the build, so whatever while_open does later is not among the requests.
    run.requests = sim->windows["main"].requests;
    if (while_open) while_open(*sim);
    // The exit is carried out by the pump, and only then is the file read; a missing file is
    // parsed as empty text.
    app.exit(0);
    sim->pump();
    auto text = shell::read_file(*app.config_dir() / ".window-state.json");
    auto store = shell::parse_window_state(text ? *text : "");
    if (store && store->contains("main")) run.saved = store->at("main");
    return run;
}

// A store holding only the "main" entry, in the form the service writes.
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
    // A maximized entry is still clamped and placed first, and maximize comes before show.
    auto maximized = entry(40000, 40000, 100, 50);
    maximized.maximized = true;
    // Worked examples: "100000 wide" keeps y 50 and height 700 but narrows to 1920 and moves x to
    // 0; "from a larger monitor" moves 1800x1000 at 1000,500 back to 1920-1800=120 and
    // 1080-1000=80; "on the second monitor" narrows 1600 to that monitor's 1280 and lifts y from
    // 50 to 1024-1000=24.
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
    // The whole request list is compared, so a change in the order of the requests fails as well.
    for (const auto& c : cases) {
        EXPECT_EQ(open_and_quit(c.state, c.monitors).requests, c.requests) << c.name;
    }
}

// Where "main" ends up, "x,y WxH", built with a least size over the saved state on monitors
// with the desktop's work area.
std::string restored_geometry(const WindowStateEntry& saved, std::vector<shell::Rect> monitors,
                              std::optional<shell::Rect> work_area,
                              std::optional<shell::LogicalSize> least) {
    // Position and inner size are read from the simulated window after the build, not from its
    // requests.
    auto [sim, app] = sim::make_program([&](sim::SimBackend& s) {
        s.monitor_rects = monitors;
        s.work_area = work_area;
        write_state(s, state_of(saved));
    });
    // An empty string marks a failed build, which no expected geometry equals.
    if (!app.build_window({.label = "main", .min_inner_size = least, .visible = false})) return "";
    const auto& w = sim->windows["main"];
    return std::to_string(w.position.x) + "," + std::to_string(w.position.y) + " " +
           std::to_string(w.inner.width) + "x" + std::to_string(w.inner.height);
}

TEST(WindowState, ARestoredWindowLiesWhollyInTheWorkAreaAtItsLeastSize) {
    struct Case {
        const char* name;
        WindowStateEntry saved;
        std::vector<shell::Rect> monitors;
        std::optional<shell::Rect> work_area;
        std::optional<shell::LogicalSize> least;
        std::string geometry;
    };
    const shell::Rect right{1920, 0, 3200, 1024};
    // Worked examples: 800x600 at 1800,1000 under a least size of 1100x700 grows to 1100x700 and
    // moves to 1920-1100=820, 1080-700=380; a work area starting at y 24 pushes y 0 down to 24; a
    // bottom panel ending at 1040 trims height 1080 to 1040; off every monitor the height becomes
    // the work area's 1080-24=1056.
    const std::vector<Case> cases = {
        {"partly off screen, smaller than its least size",
         entry(800, 600, 1800, 1000),
         {kMonitor},
         std::nullopt,
         shell::LogicalSize{1100, 700},
         "820,380 1100x700"},
        {"under a panel at the top",
         entry(1000, 700, 100, 0),
         {kMonitor},
         shell::Rect{0, 24, 1920, 1080},
         shell::LogicalSize{1100, 700},
         "100,24 1100x700"},
        {"as large as the monitor, a panel at the bottom",
         entry(1920, 1080, 0, 0),
         {kMonitor},
         shell::Rect{0, 0, 1920, 1040},
         std::nullopt,
         "0,0 1920x1040"},
        {"on the second monitor, the panel on the first",
         entry(1600, 1000, 2000, 50),
         {kMonitor, right},
         shell::Rect{0, 24, 3200, 1080},
         std::nullopt,
         "1920,24 1280x1000"},
        {"off every monitor: sized to the work area",
         entry(4000, 3000, 5000, 0),
         {kMonitor},
         shell::Rect{0, 24, 1920, 1080},
         std::nullopt,
         "0,0 1920x1056"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restored_geometry(c.saved, c.monitors, c.work_area, c.least), c.geometry)
            << c.name;
    }
}

TEST(WindowState, ABadStateIsSavedBackSane) {
    auto maximized = entry(40000, 40000, 100, 50);
    maximized.maximized = true;
    // Each oversized state, maximized or not, must come back within the 1920 by 1080 monitor with
    // a width above 0, and the maximized flag must survive the round trip.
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
    // Restored full screen, the window is placed and sized first and made full screen before it is
    // shown.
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
    // The saved size is the 1000x700 from before full screen, not the 1920x1080 the window was
    // resized to while full screen.
    EXPECT_EQ(entered.saved.width, 1000u);
    EXPECT_EQ(entered.saved.height, 700u);
}

TEST(WindowState, AnUnreadableOrDamagedFileIsIgnored) {
    // A valid object followed by a NUL and junk, an object cut short, and an array in place of an
    // object; none of them leads to any request.
    const std::vector<std::string> damaged = {
        std::string(R"({"main":{"width":1000,"height":700}})") + '\0' + "junk",
        "{\"main\":{\"width\":1000,\"height\":700}",
        "[]",
    };
    for (const auto& text : damaged) {
        EXPECT_EQ(open_and_quit(text).requests, (std::vector<std::string>{})) << text;
    }
    // A directory where the file should be makes reading fail; the window is still built, with no
    // request from the state.
    auto [sim, app] = sim::make_program([](sim::SimBackend& s) {
        std::filesystem::create_directories(s.config_home_dir / "app.zandrel.desktop" /
                                            ".window-state.json");
    });
    ASSERT_TRUE(app.build_window({.label = "main", .visible = false}));
    EXPECT_TRUE(sim->windows["main"].requests.empty());
}

}  // namespace
