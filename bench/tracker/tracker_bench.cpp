// One tracker pass whose desktop calls reach the real X server: the program's state, windows
// and services come from the simulated back end, "overlay" and "main" are real X windows.
// Run under an X server (bench/tracker/run.sh puts the game stand-in in front).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/overlay.h"
#include "app/overlay_tracker.h"
#include "app/site_views.h"
#include "app/sites.h"
#include "shell/gtk/x11_desktop.h"
#include "sim/sim.h"

// Last: its macros (Status, None, ...) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct Fixture {
    std::unique_ptr<Display, CloseDisplay> display{XOpenDisplay(nullptr)};
    sim::SimApp program = sim::make_program();
    std::unique_ptr<shell::Desktop> desktop = shell::gtk::open_x11_desktop();
    zandrel::TrackerState tracker;

    bool ready() {
        if (!display || !zandrel::open_main_ui(program.app)) return false;
        const auto site = zandrel::site_origin(program.app.config(), "site");
        if (!zandrel::create_overlay_window(program.app, site)) return false;
        const Window root = DefaultRootWindow(display.get());
        XSetWindowAttributes unmanaged{};
        unmanaged.override_redirect = True;
        const Window overlay =
            XCreateWindow(display.get(), root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect, &unmanaged);
        const Window main = XCreateSimpleWindow(display.get(), root, 40, 40, 1200, 800, 0, 0, 0);
        XMapWindow(display.get(), main);
        XSync(display.get(), False);
        zandrel::get_overlay_state(program.app)->lock()->overlay_window = overlay;
        program.sim->windows.at("main").native = main;
        return true;
    }
};

void tracker_pass(benchmark::State& state, Fixture& fixture, bool ready) {
    if (!ready) {
        state.SkipWithError("no X display or no program windows");
        return;
    }
    auto& app = fixture.program.app;
    zandrel::track_overlay(app, *fixture.desktop, fixture.tracker);  // the first pass acts
    for (auto _ : state) {
        zandrel::track_overlay(app, *fixture.desktop, fixture.tracker);
        fixture.program.sim->pump();
    }
    state.counters["game_in_front"] =
        zandrel::get_overlay_state(app)->lock()->game_window.has_value();
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::puts("tracker_bench: no DISPLAY, skipped");
        return 0;
    }
    XInitThreads();
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    const bool ready = fixture.ready();
    benchmark::RegisterBenchmark("BM_TrackerPass", [&](benchmark::State& state) {
        tracker_pass(state, fixture, ready);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
