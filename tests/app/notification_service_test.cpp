/*
 * Exercises the notification service on the simulated back end, sending each plugin:notification
 * command from the main page at the test site's origin. Fixture builds the program and its main
 * page, then routes calls through the simulator's invoke, which answers with an ok flag and a JSON
 * value. Shown notifications are read back from the simulator's list. The permission that pages
 * see is read from the init scripts given to each web view.
 */
#include <gtest/gtest.h>

#include "shell/core/app.h"
#include "sim/sim.h"

namespace {

using shell::Json;

shell::CallerOrigin site() {
    return *shell::Url::parse("https://zandrel.test/dashboard");
}

struct Fixture {
    // A failed build is only recorded as a failure, so the test body still runs against the
    // half-built program.
    Fixture() { EXPECT_TRUE(sim::build_main_with_page(app)); }
    // Adds the plugin's command prefix, so tests pass bare names; arguments default to an empty
    // object, which the query commands accept.
    sim::Answer call(const std::string& command, Json args = Json::object()) {
        return sim->invoke("page", site(), "plugin:notification|" + command, std::move(args));
    }
    // Declared before sim and app, which are initialised from it in declaration order.
    sim::SimApp made = sim::make_program();
    sim::SimBackend* sim = made.sim;
    shell::App& app = made.app;
};

TEST(NotificationService, AnswersEachOfItsCommands) {
    Fixture f;
    // Queries answer a fixed permission or an empty list; commands with nothing to act on answer
    // null.
    const std::vector<std::pair<std::string, Json>> answers = {
        {"is_permission_granted", true},    {"permission_state", "granted"},
        {"check_permissions", "granted"},   {"request_permission", "granted"},
        {"get_active", Json::array()},      {"get_pending", Json::array()},
        {"list_channels", Json::array()},   {"cancel", nullptr},
        {"create_channel", nullptr},        {"delete_channel", nullptr},
        {"register_action_types", nullptr}, {"register_listener", nullptr},
        {"remove_active", nullptr},         {"remove_listener", nullptr},
    };
    for (const auto& [command, value] : answers) {
        auto answer = f.call(command);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
        EXPECT_EQ(answer.value, value) << command;
    }
    EXPECT_TRUE(f.sim->notifications.empty());
}

TEST(NotificationService, ShowsWhatThePageAsksInEveryForm) {
    Fixture f;
    // notify takes its fields inside options, show takes them flat, and batch takes a list; a
    // missing body is shown as an empty string.
    EXPECT_TRUE(f.call("notify", {{"options", {{"title", "A"}, {"body", "a"}}}}).ok);
    EXPECT_TRUE(f.call("show", {{"title", "B"}}).ok);
    EXPECT_TRUE(
        f.call("batch", {{"notifications", {{{"title", "C"}, {"body", "c"}}, {{"title", "D"}}}}})
            .ok);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& n : f.sim->notifications) shown.push_back({n.title, n.body});
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"A", "a"}, {"B", ""}, {"C", "c"}, {"D", ""}}));
}

TEST(NotificationService, RefusesBadArgumentsWithoutShowingAnything) {
    Fixture f;
    // The last batch has a valid first entry and a second entry with no title; since nothing is
    // shown afterwards, the batch is checked whole before any entry is shown.
    const std::vector<std::pair<std::string, Json>> bad = {
        {"notify", Json::object()},
        {"notify", {{"options", "hello"}}},
        {"notify", {{"options", {{"title", 5}}}}},
        {"show", {{"title", "T"}, {"body", {1, 2}}}},
        {"batch", Json::object()},
        {"batch", {{"notifications", {{{"title", "ok"}}, {{"body", "no title"}}}}}},
    };
    for (const auto& [command, args] : bad) {
        auto answer = f.call(command, args);
        EXPECT_FALSE(answer.ok) << command << " " << args;
        EXPECT_TRUE(answer.value.is_string()) << answer.value;
    }
    auto bytes = f.sim->invoke("page", site(), "plugin:notification|notify", shell::Bytes{1, 2});
    EXPECT_FALSE(bytes.ok);
    EXPECT_TRUE(f.sim->notifications.empty());
}

TEST(NotificationService, PagesMadeAfterARequestStartGranted) {
    Fixture f;
    // Finds the init script that mentions the plugin's command prefix, which is the service's page
    // script, or an empty string if the view has none.
    auto script = [&](const std::string& webview) {
        for (const auto& s : f.sim->webviews[webview].options.init_scripts) {
            if (s.find("plugin:notification|") != std::string::npos) return s;
        }
        return std::string();
    };
    auto before = script("page");
    ASSERT_FALSE(before.empty());
    const std::string kDefault = "permission = 'default'", kGranted = "permission = 'granted'";
    EXPECT_NE(before.find(kDefault), std::string::npos);
    EXPECT_TRUE(f.call("request_permission").ok);
    // A child web view built only after the grant, so its script is made from the new state.
    ASSERT_TRUE(
        f.app.window("main")
            ->add_child({.label = "later", .url = *shell::Url::parse("https://zandrel.test/")},
                        {0, 0}, {10, 10})
            .ok());
    auto after = script("later");
    EXPECT_NE(after.find(kGranted), std::string::npos);
    EXPECT_EQ(after.find(kDefault), std::string::npos);
}

}  // namespace
