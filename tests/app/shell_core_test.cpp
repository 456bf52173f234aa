/*
 * Exercises the shell core on the simulated back end, mostly on bare programs from make_bare that
 * have no program commands. The tests cover the IPC layer and its refusal messages, and the event
 * loop's immediate, queued and delayed tasks. They check how a fatal error ends the run or only
 * one worker task, managed state and poisoned locks, window and web-view lookups across threads,
 * the back end's refusals, the navigation handler, threads sleeping on the simulator's clock, the
 * main-thread check and teardown. The simulator's pump runs queued work, and advance moves its
 * clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/core/app.h"
#include "shell/services/global_shortcut.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;
using shell::LocalOrigin;

// Web-view options for a label and an address, used both for windows and for children.
shell::WebViewOptions view(const std::string& label, const char* url = "https://x.test/") {
    return {.label = label, .url = *shell::Url::parse(url)};
}

shell::CallerOrigin site(const char* path = "/dashboard") {
    return *shell::Url::parse(std::string("https://zandrel.test") + path);
}

// Adds a child web view named bar, loaded from a local page, so its calls carry LocalOrigin rather
// than the site's origin.
bool build_main_with_bar(const shell::App& app) {
    return sim::build_main_with_page(app) &&
           app.window("main")
               ->add_child({.label = "bar", .url = shell::local_url("/bar.html")}, {0, 0},
                           {800, 28})
               .ok();
}

TEST(Ipc, RefusalsAndUnknownNamesAreAnsweredByTheShell) {
    auto [sim, app] = sim::make_bare();
    ASSERT_TRUE(build_main_with_bar(app));

    struct Case {
        const char* webview;
        shell::CallerOrigin origin;
        const char* command;
        bool ok;
        shell::Json value;
    };
    // The ACL answers first, so a refused name gets the ACL message even when no such command
    // exists; a granted name with no handler gets "not found".
    const std::vector<Case> cases = {
        {"page", site(), "login_start", false, "Command login_start not allowed by ACL"},
        {"page", site(), "plugin:window|close", false,
         "Command plugin:window|close not allowed by ACL"},
        // Granted, but a bare shell has no command table.
        {"page", site(), "get_edit_hotkey", false, "Command get_edit_hotkey not found"},
        {"bar", LocalOrigin{}, "plugin:window|minimize", true, nullptr},
        {"bar", LocalOrigin{}, "plugin:window|toggle_maximize", true, nullptr},
        {"bar", LocalOrigin{}, "plugin:window|start_dragging", true, nullptr},
        // The bar's grant is for local pages only.
        {"bar", site(), "plugin:window|minimize", false,
         "Command plugin:window|minimize not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto answer = sim->invoke(c.webview, c.origin, c.command);
        EXPECT_EQ(answer.ok, c.ok) << c.command;
        EXPECT_EQ(answer.value, c.value) << c.command;
    }
    // The window commands act on the window holding the calling web view.
    EXPECT_EQ(sim->windows["main"].requests,
              (std::vector<std::string>{"minimize", "maximize", "start_dragging"}));
}

TEST(Ipc, TheBarsMaximizeLeavesFullScreenFirst) {
    auto [sim, app] = sim::make_bare();
    ASSERT_TRUE(build_main_with_bar(app));
    sim->windows["main"].fullscreen = true;
    // With the window in full screen, toggle_maximize only leaves full screen and does not
    // maximize.
    EXPECT_TRUE(sim->invoke("bar", LocalOrigin{}, "plugin:window|toggle_maximize").ok);
    EXPECT_FALSE(sim->windows["main"].fullscreen);
    EXPECT_FALSE(sim->windows["main"].maximized);
    // The internal form maximizes directly.
    EXPECT_TRUE(sim->invoke("bar", LocalOrigin{}, "plugin:window|internal_toggle_maximize").ok);
    EXPECT_TRUE(sim->windows["main"].maximized);
}

TEST(Ipc, NotificationsGoThroughTheirService) {
    auto [sim, app] = sim::make_program();
    ASSERT_TRUE(sim::build_main_with_page(app));
    auto answer = sim->invoke("page", site(), "plugin:notification|notify",
                              shell::Json{{"options", {{"title", "Hi"}, {"body", "There"}}}});
    EXPECT_TRUE(answer.ok) << answer.value;
    ASSERT_EQ(sim->notifications.size(), 1u);
    EXPECT_EQ(sim->notifications[0].title, "Hi");
    // Its page script rides along with every web view.
    EXPECT_FALSE(sim->webviews["page"].options.init_scripts.empty());
    // The opener plugin is refused to the page, and nothing is opened.
    auto refused = sim->invoke("page", site(), "plugin:opener|open_url",
                               shell::Json{{"url", "https://x.test/"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(sim->opened_urls.empty());
}

TEST(EventLoop, PostRunsAtOnceOnTheMainThreadAndIsRefusedAfterTheEnd) {
    auto [sim, app] = sim::make_bare();
    int runs = 0;
    // post runs the task at once on the calling main thread; post_later waits for the next pump.
    EXPECT_TRUE(app.post([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(app.post_later([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    sim->pump();
    EXPECT_EQ(runs, 2);
    // A 5 s delay: at 4999 ms the task has not run, and one more millisecond runs it.
    EXPECT_TRUE(app.post_delayed(std::chrono::seconds(5), [&] { ++runs; }));
    sim->advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(runs, 2);
    sim->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(runs, 3);
    app.exit(1);
    sim->pump();
    EXPECT_EQ(sim->exit_code, 1);
    // Once the exit has been pumped, the loop is over and new tasks are refused.
    EXPECT_FALSE(app.post_later([&] { ++runs; }));
}

TEST(EventLoop, AFatalErrorInAPostedTaskStopsTheProgram) {
    auto [sim, app] = sim::make_bare();
    testing::internal::CaptureStderr();
    // The fatal message goes to standard error, and the simulator ends the run by throwing
    // Terminated, with the fatal exit code.
    EXPECT_THROW(app.post([] { shell::fatal("адрес сайта"); }), sim::Terminated);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("адрес сайта"), std::string::npos);
    EXPECT_EQ(sim->exit_code, shell::kFatalExitCode);
}

TEST(EventLoop, AFatalErrorInAWorkerTaskEndsOnlyThatTask) {
    auto [sim, app] = sim::make_bare();
    int after = 0;
    testing::internal::CaptureStderr();
    app.spawn_task([] { shell::fatal("broken"); });
    // The first task's fatal error ends only that task: the next task still runs and no exit code
    // is set.
    app.spawn_task([&] { ++after; });
    sim->pump();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(sim->exit_code);
}

TEST(ManagedState, IsFoundByTypeAndAPoisonedLockIsFatal) {
    auto [sim, app] = sim::make_bare();
    EXPECT_FALSE(app.try_state<int>());
    // Looking up absent state: try_state answers null and state raises FatalError.
    EXPECT_THROW(app.state<int>(), shell::FatalError);
    app.manage(std::make_shared<shell::Guarded<int>>(5, "состояние оверлея"));
    // State is looked up by the managed type, here Guarded<int>.
    auto guarded = app.state<shell::Guarded<int>>();
    EXPECT_EQ(*guarded->lock(), 5);
    // An exception leaving the scope while the lock is held poisons it; the next lock raises
    // FatalError whose message is the name given at construction.
    try {
        auto lock = guarded->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    try {
        guarded->lock();
        FAIL() << "a poisoned lock was taken";
    } catch (const shell::FatalError& e) {
        EXPECT_STREQ(e.what(), "состояние оверлея");
    }
}

TEST(Windows, LookupsByLabelAndTheWindowHoldingOneWebView) {
    auto [sim, app] = sim::make_bare();
    ASSERT_TRUE(app.build_window({.label = "pair"},
                                 shell::WebViewOptions{
                                     .label = "pair", .url = *shell::Url::parse("https://x.test/")})
                    .ok());
    // A second window with the label pair is refused.
    EXPECT_FALSE(app.build_window({.label = "pair"}).ok());
    EXPECT_TRUE(app.window_with_webview("pair"));
    ASSERT_TRUE(app.build_window({.label = "main"}).ok());
    ASSERT_TRUE(app.window("main")
                    ->add_child({.label = "page", .url = *shell::Url::parse("https://x.test/")},
                                {0, 0}, {10, 10})
                    .ok());
    // window_with_webview finds only a window whose own view has that label; a child view, or a
    // window with no view, does not count.
    EXPECT_FALSE(app.window_with_webview("page"));
    EXPECT_FALSE(app.window_with_webview("main"));
    EXPECT_FALSE(app.window("nothing"));
    // Closing is queued: the window is still there until the loop turns.
    ASSERT_TRUE(app.window("pair")->close().ok());
    EXPECT_TRUE(sim->windows.contains("pair"));
    sim->pump();
    EXPECT_FALSE(sim->windows.contains("pair"));
}

TEST(Windows, LookupsFromAnotherThreadWhileTheMainThreadOpensAndClosesWindows) {
    auto [sim, app] = sim::make_bare();
    std::atomic<bool> done = false;
    std::atomic<int> lookups = 0;
    // The handle is copied into the thread, which looks up and closes windows while the main
    // thread builds and closes them.
    ASSERT_TRUE(app.spawn_thread([app = app, &done, &lookups] {
        while (!done) {
            if (auto pair = app.window_with_webview("pair")) (void)pair->first.close();
            (void)app.window("popup-0");
            (void)app.webview("popup-0");
            ++lookups;
        }
    }));
    // At least 200 rounds, and more until the other thread has made 2000 lookups, so the two
    // threads really overlap.
    for (int i = 0; i < 200 || lookups < 2000; ++i) {
        ASSERT_TRUE(app.build_window({.label = "pair"}, view("pair")).ok());
        ASSERT_TRUE(
            app.build_window({.label = "popup-0", .visible = false}, view("popup-0", "about:blank"))
                .ok());
        // The other thread may be closing pair at the same time.
        sim->user_close("pair");
        sim->user_close("popup-0");
    }
    done = true;
    // A final pump runs the queued closes, after which neither window is left.
    sim->pump();
    EXPECT_FALSE(app.window("pair"));
    EXPECT_FALSE(app.webview("popup-0"));
}

TEST(Windows, TheRefusalsOfTheRealBackEnd) {
    auto [sim, app] = sim::make_bare();
    ASSERT_TRUE(app.build_window({.label = "pair"}, view("pair")).ok());
    ASSERT_TRUE(app.build_window({.label = "main"}).ok());
    auto main = *app.window("main");
    ASSERT_TRUE(main.add_child(view("page"), {0, 28}, {800, 572}).ok());

    // A web-view label in use, in a window or as a child.
    EXPECT_FALSE(app.build_window({.label = "other"}, view("page")).ok());
    // Both directions are refused: a label in use as a new window's view, and a window's own view
    // label as a child.
    EXPECT_FALSE(main.add_child(view("pair"), {0, 0}, {10, 10}).ok());
    EXPECT_FALSE(sim->windows.contains("other"));
    // A child in a window that holds its own view, or a popup's view as a child.
    EXPECT_FALSE(app.window("pair")->add_child(view("child"), {0, 0}, {10, 10}).ok());
    auto popup = view("popup-0", "about:blank");
    popup.opener = shell::Opener{"page", sim->webviews.at("page").native};
    EXPECT_FALSE(main.add_child(popup, {0, 0}, {10, 10}).ok());
    // A popup whose opener is gone.
    popup.opener = shell::Opener{"gone", std::make_shared<int>(0)};
    EXPECT_FALSE(app.build_window({.label = "popup-0"}, popup).ok());
    // None of the refused views was left behind.
    EXPECT_FALSE(app.webview("child"));
    EXPECT_FALSE(app.webview("popup-0"));
    // Bounds on a view that fills its window; a child takes them. (A handle's action drops
    // the back end's answer: asked here.)
    auto bounds = [&handle = app](const char* label, shell::PhysicalRect rect) {
        return handle.ask([&](shell::Backend& b) { return b.set_webview_bounds(label, rect); });
    };
    EXPECT_FALSE(bounds("pair", {{0, 0}, {10, 10}}).ok());
    EXPECT_TRUE(bounds("page", {{0, 28}, {800, 572}}).ok());
}

TEST(Navigation, TheFirstLoadAndEveryLaterOnePassTheHandler) {
    auto [sim, app] = sim::make_bare();
    std::vector<std::string> asked;
    auto options = view("pair", "https://x.test/start");
    // The handler records every address it is asked about and refuses only the host refused.test.
    options.on_navigation = [&asked](const shell::Url& to) {
        asked.push_back(to.href());
        return to.host() != "refused.test";
    };
    ASSERT_TRUE(app.build_window({.label = "pair"}, options).ok());
    // Decided on a later turn, as WebKit's decide-policy; the address is the active one.
    EXPECT_TRUE(asked.empty());
    sim->pump();
    EXPECT_EQ(asked, std::vector<std::string>{"https://x.test/start"});

    auto pair = *app.webview("pair");
    ASSERT_TRUE(pair.navigate(*shell::Url::parse("https://refused.test/")).ok());
    sim->pump();
    ASSERT_TRUE(pair.navigate(*shell::Url::parse("https://x.test/next")).ok());
    sim->pump();
    EXPECT_EQ(asked, (std::vector<std::string>{"https://x.test/start", "https://refused.test/",
                                               "https://x.test/next"}));
    // The refused load was still asked about, but the address moved only for the allowed one.
    EXPECT_EQ(*pair.url(), "https://x.test/next");
    // A refused load leaves the address it had.
    ASSERT_TRUE(pair.navigate(*shell::Url::parse("https://refused.test/")).ok());
    sim->pump();
    EXPECT_EQ(*pair.url(), "https://x.test/next");
}

TEST(Threads, RunForRealAndSleepOnTheTestClock) {
    std::vector<int64_t> passes;  // ms on the test clock, written by the thread
    std::thread::id thread;
    auto [sim, app] = sim::make_bare();
    const auto start = app.now();
    ASSERT_TRUE(app.spawn_thread([app = app, start, &passes, &thread] {
        // The thread records its id, then makes a pass each time sleep returns true, keeping the
        // time in milliseconds since start.
        thread = std::this_thread::get_id();
        while (app.sleep(250ms)) passes.push_back((app.now() - start) / 1ms);
    }));
    sim->pump();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(sim->threads_started, 1);
    sim->advance(249ms);
    EXPECT_TRUE(passes.empty());
    // At 249 ms the thread still sleeps; the 250th millisecond wakes it once.
    sim->advance(1ms);
    EXPECT_EQ(passes, std::vector<int64_t>{250});
    // Each wake-up on the way is a pass of its own, in time order with the timers.
    std::vector<int64_t> timers;
    ASSERT_TRUE(
        app.post_delayed(600ms, [&, app = app] { timers.push_back((app.now() - start) / 1ms); }));
    // The timer is set at 250 ms for 600 ms later, so it fires at 850. Advancing 1000 ms wakes the
    // thread at 500, 750, 1000 and 1250, with the timer between 750 and 1000.
    sim->advance(1000ms);
    EXPECT_EQ(passes, (std::vector<int64_t>{250, 500, 750, 1000, 1250}));
    EXPECT_EQ(timers, std::vector<int64_t>{850});
    // The end of the test cuts the thread's sleep short.
}

TEST(Threads, WorkerTasksRunOffTheMainThreadAndPumpWaitsForThem) {
    auto [sim, app] = sim::make_bare();
    std::atomic<bool> off_main = false;
    std::optional<shell::Result<shell::Window>> built;
    // The app handle is copied into the task, which runs off the main thread.
    app.spawn_task([&, app = app] {
        off_main = !app.is_main_thread();
        // Carried to the main thread, which the test pumps.
        built = app.build_window({.label = "main"});
    });
    // pump waits for the task and then runs the window build it carried over.
    sim->pump();
    EXPECT_TRUE(off_main);
    ASSERT_TRUE(built && built->ok());
    EXPECT_TRUE(sim->windows.contains("main"));
}

// A test that lets the back end out of the main-thread primitive to a thread of the program.
void ask_the_back_end_off_the_main_thread() {
    auto p = sim::make_bare();
    // If the build fails, the function returns and nothing dies, so the death test fails.
    if (!p.app.build_window({.label = "main"})) return;
    shell::Backend* leaked = nullptr;
    (void)p.app.ask([&](shell::Backend& backend) {
        // ask hands over the back end only inside its callback; keeping the pointer past it lets
        // another thread call a main-thread-only method.
        leaked = &backend;
        return shell::ok();
    });
    (void)p.app.spawn_thread([leaked] { (void)leaked->is_visible("main"); });
    p.sim->pump();
}

TEST(ThreadsDeathTest, AMainThreadOnlyCallFromAnotherThreadFailsTheTest) {
    // The threadsafe style re-runs the test binary for the death test, which suits a child that
    // starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ask_the_back_end_off_the_main_thread(),
                 "Backend::is_visible called off the main thread");
}

TEST(Teardown, TheBackEndEndsWithTheLastHandle) {
    bool ended = false;
    {
        // The hook runs when the back end is destroyed; the program exists only inside this block.
        auto p = sim::make_program(
            [&](sim::SimBackend& backend) { backend.at_destruction = [&] { ended = true; }; });
        // A service looked up inside the block must not keep the back end alive after it.
        ASSERT_TRUE(p.app.service<shell::GlobalShortcut>());
    }
    EXPECT_TRUE(ended);
}

}  // namespace
