#include <gtest/gtest.h>

#include "shell/app.h"
#include "sim.h"

namespace {

using shell::LocalOrigin;

shell::CallerOrigin site(const char* path = "/dashboard") {
    return *shell::Url::parse(std::string("https://zandrel.test") + path);
}

TEST(Ipc, RefusalsAndUnknownNamesAreAnsweredByTheShell) {
    auto [sim, app] = sim::make_bare();
    ASSERT_TRUE(sim::build_main_with_page(app));
    ASSERT_TRUE(
        app.window("main")
            ->add_child({.label = "bar", .url = shell::local_url("/bar.html")}, {0, 0}, {800, 28})
            .ok());

    struct Case {
        const char* webview;
        shell::CallerOrigin origin;
        const char* command;
        bool ok;
        shell::Json value;
    };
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
    auto refused = sim->invoke("page", site(), "plugin:opener|open_url",
                               shell::Json{{"url", "https://x.test/"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(sim->opened_urls.empty());
}

TEST(EventLoop, PostRunsAtOnceOnTheMainThreadAndIsRefusedAfterTheEnd) {
    auto [sim, app] = sim::make_bare();
    int runs = 0;
    EXPECT_TRUE(app.post([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(app.post_later([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    sim->pump();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(app.post_delayed(std::chrono::seconds(5), [&] { ++runs; }));
    sim->advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(runs, 2);
    sim->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(runs, 3);
    app.exit(1);
    sim->pump();
    EXPECT_EQ(sim->exit_code, 1);
    EXPECT_FALSE(app.post_later([&] { ++runs; }));
}

TEST(EventLoop, AFatalErrorInAPostedTaskStopsTheProgram) {
    auto [sim, app] = sim::make_bare();
    testing::internal::CaptureStderr();
    EXPECT_THROW(app.post([] { shell::fatal("адрес сайта"); }), sim::Terminated);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("адрес сайта"), std::string::npos);
    EXPECT_EQ(sim->exit_code, shell::kFatalExitCode);
}

TEST(EventLoop, AFatalErrorInAWorkerTaskEndsOnlyThatTask) {
    auto [sim, app] = sim::make_bare();
    int after = 0;
    testing::internal::CaptureStderr();
    app.spawn_task([] { shell::fatal("broken"); });
    app.spawn_task([&] { ++after; });
    sim->pump();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(sim->exit_code);
}

TEST(ManagedState, IsFoundByTypeAndAPoisonedLockIsFatal) {
    auto [sim, app] = sim::make_bare();
    EXPECT_FALSE(app.try_state<int>());
    EXPECT_THROW(app.state<int>(), shell::FatalError);
    app.manage(std::make_shared<shell::Guarded<int>>(5, "состояние оверлея"));
    auto guarded = app.state<shell::Guarded<int>>();
    EXPECT_EQ(*guarded->lock(), 5);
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
    EXPECT_FALSE(app.build_window({.label = "pair"}).ok());
    EXPECT_TRUE(app.window_with_webview("pair"));
    ASSERT_TRUE(app.build_window({.label = "main"}).ok());
    ASSERT_TRUE(app.window("main")
                    ->add_child({.label = "page", .url = *shell::Url::parse("https://x.test/")},
                                {0, 0}, {10, 10})
                    .ok());
    EXPECT_FALSE(app.window_with_webview("page"));
    EXPECT_FALSE(app.window_with_webview("main"));
    EXPECT_FALSE(app.window("nothing"));
    // Closing is queued: the window is still there until the loop turns.
    ASSERT_TRUE(app.window("pair")->close().ok());
    EXPECT_TRUE(sim->windows.contains("pair"));
    sim->pump();
    EXPECT_FALSE(sim->windows.contains("pair"));
}

}  // namespace
