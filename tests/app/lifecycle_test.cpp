// How the program ends, and the one rule of the main-thread primitive, on the simulated back end.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/context.h"
#include "shell/core/app.h"
#include "sim/sim.h"
#include "zandrel_assets.h"

namespace {

using namespace std::chrono_literals;

// Records where its exit hook ran.
struct ExitRecorder : shell::Service {
    // Shared so the test can still read the record after the recorder has been moved into the
    // builder.
    std::shared_ptr<std::vector<bool>> exits_on_main = std::make_shared<std::vector<bool>>();
    std::string name() const override { return "recorder"; }
    void exiting(shell::App& app) override { exits_on_main->push_back(app.is_main_thread()); }
};

struct Built {
    sim::SimBackend* sim;
    std::optional<shell::App> app;
    std::shared_ptr<std::vector<bool>> exits_on_main;
};

// The raw back-end pointer is taken before the builder takes ownership; it stays valid while the
// app lives.
Built build_with_recorder() {
    auto backend = std::make_unique<sim::SimBackend>();
    Built built{backend.get(), std::nullopt, nullptr};
    auto recorder = std::make_unique<ExitRecorder>();
    built.exits_on_main = recorder->exits_on_main;
    shell::Builder builder(std::move(backend));
    builder.plugin(std::move(recorder));
    // 32 is the icon size passed to build_app_context.
    auto app = builder.build(zandrel::build_app_context(zandrel_assets(), 32));
    if (!app) throw std::runtime_error(app.error().message);
    built.app = *app;
    return built;
}

// The spawned thread asks for exit code 3, waits until sleep reports the end, then asks for 4. The
// code stays 3 and the hooks run once, on the main thread.
TEST(Exit, AskedFromAnotherThreadItFinishesOnTheMainThreadOnce) {
    auto b = build_with_recorder();
    auto& app = *b.app;
    std::atomic<int> late_asked = 0;
    // The thread captures its own copy of the app handle.
    ASSERT_TRUE(app.spawn_thread([app = app, &late_asked] {
        app.exit(3);
        // Once the loop has ended an exit does nothing: the main thread is finishing already.
        while (app.sleep(10ms)) {
        }
        app.exit(4);
        late_asked = 1;
    }));
    b.sim->pump();
    EXPECT_EQ(b.sim->exit_code, 3);
    EXPECT_EQ(*b.exits_on_main, std::vector<bool>{true});
    // tear_down ends the thread's sleep and lets it finish, so late_asked is 1 afterwards.
    shell::tear_down(app);
    EXPECT_EQ(late_asked, 1);
    // Still one entry: the late exit(4) ran no exit hooks.
    EXPECT_EQ(*b.exits_on_main, std::vector<bool>{true});
}

// Runs the same failing action through act and ask on the main thread and on another thread, then
// compares what each returns.
TEST(MainThreadPrimitive, OneRuleOnEveryThread) {
    auto [sim, app] = sim::make_bare();
    ASSERT_TRUE(app.build_window({.label = "main"}).ok());
    // The view fills no window: the back end refuses bounds on a label it does not know.
    auto failing = [](shell::Backend& b) { return b.set_webview_bounds("none", {}); };
    struct Seen {
        bool on_main;
        bool act_ok;
        std::string ask_error;
    };
    auto look = [failing](const shell::App& app) {
        auto asked = app.ask(failing);
        return Seen{app.is_main_thread(), app.act(failing).ok(),
                    asked ? "" : asked.error().message};
    };
    std::vector<Seen> seen{look(app)};
    std::optional<Seen> elsewhere;
    std::atomic<bool> done = false;
    std::thread other([&, app = app] {
        elsewhere = look(app);
        done = true;
    });
    while (!done) sim->pump();
    other.join();
    seen.push_back(*elsewhere);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
        EXPECT_TRUE(s.act_ok) << "act answers whether it ran or was queued, main: " << s.on_main;
        EXPECT_FALSE(s.ask_error.empty()) << "ask gives the action's own failure";
    }
    // The error text is the same whichever thread asked.
    EXPECT_EQ(seen[0].ask_error, seen[1].ask_error);
}

// The thread waits until the loop reports that it is ending, then calls ask. The action is refused
// without running, and the call returns instead of waiting.
TEST(MainThreadPrimitive, AfterTheLoopEndedAnotherThreadIsRefusedAndNeverWaits) {
    auto [sim, app] = sim::make_bare();
    std::atomic<bool> asked = false;
    std::optional<std::string> answer;
    std::atomic<bool> ran = false;
    ASSERT_TRUE(app.spawn_thread([&, app = app] {
        while (!app.ending()) {
            if (!app.sleep(10ms)) break;
        }
        auto status = app.ask([&](shell::Backend&) {
            ran = true;
            return shell::ok();
        });
        answer = status ? "" : status.error().message;
        asked = true;
    }));
    sim->pump();
    // exit, then a pump, ends the loop before tear_down.
    app.exit(0);
    sim->pump();
    shell::tear_down(app);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(ran);
    EXPECT_EQ(answer, "the event loop has ended");
}

// Posts made during the turn that calls exit still run before the loop returns. A delayed post
// does not run, even after its 1 s delay has passed. A post after the loop has ended is refused.
TEST(LoopEnd, WhatWasQueuedBeforeRunsAndLaterPostsAreRefused) {
    auto [sim, app] = sim::make_bare();
    std::vector<std::string> ran;
    ASSERT_TRUE(app.post_later([&, app = app] {
        app.exit(0);
        // Queued behind the exit: still runs, before the loop returns.
        EXPECT_TRUE(app.post_later([&] { ran.push_back("queued"); }));
        EXPECT_TRUE(app.post_delayed(1s, [&] { ran.push_back("delayed"); }));
    }));
    sim->pump();
    EXPECT_EQ(ran, std::vector<std::string>{"queued"});
    EXPECT_FALSE(app.post_later([&] { ran.push_back("late"); }));
    sim->advance(2s);
    EXPECT_EQ(ran, std::vector<std::string>{"queued"});
}

// One thread sleeps for an hour and one waits on the desktop with no timeout; tear_down has to
// wake both. The destruction hook shows that the back end is destroyed within tear_down.
TEST(TearDown, ThreadsEndTheirSleepsAndWaitsAndTheBackEndGoesLast) {
    auto [sim, app] = sim::make_bare();
    std::atomic<int> ended = 0;
    ASSERT_TRUE(app.spawn_thread([&, app = app] {
        if (!app.sleep(1h)) ++ended;
    }));
    ASSERT_TRUE(app.spawn_thread([&, app = app] {
        auto desktop = app.open_desktop();
        (void)desktop->wait_for_change(std::nullopt);
        ++ended;
    }));
    sim->pump();
    bool destroyed = false;
    // Set after the pump, so only a destruction during tear_down is recorded.
    sim->at_destruction = [&] { destroyed = true; };
    shell::tear_down(app);
    EXPECT_EQ(ended, 2);
    EXPECT_TRUE(destroyed);
}

}  // namespace
