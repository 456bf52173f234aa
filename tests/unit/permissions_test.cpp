/*
 * Checks the command permission table the build produces from the program's capabilities and
 * plugin manifests. grant_table maps each allowed command key to an ordered list of grants, each
 * naming windows, webviews and an origin condition, either local or a remote URL pattern. check
 * takes a command, window, webview and caller origin and allows the call or refuses it with a
 * fixed message. The table is also compared grant by grant with what shell::resolve_grants
 * computes from the same inputs.
 */
#include <gtest/gtest.h>

#include "shell/core/acl.h"
#include "zandrel_config.h"

namespace {

using shell::CallerOrigin;
using shell::LocalOrigin;

// Builds a remote caller origin; the address must parse, since the result is dereferenced
// unchecked.
CallerOrigin remote(const char* address) {
    return *shell::Url::parse(address);
}

struct Call {
    const char* webview;
    const char* window;
    CallerOrigin origin;
    const char* command;
    bool allowed;
};

TEST(GrantTable, ChecksEveryCallerAsTheCapabilitiesSay) {
    const auto table = zandrel::build::grant_table();
    const CallerOrigin site = remote("https://zandrel.test/dashboard?x=1");
    // A call passes only when one grant fits its command, window, webview and origin together. For
    // example, the local bar may go back while a remote caller in the bar may not.
    const std::vector<Call> calls = {
        {"page", "main", site, "login_start", false},
        {"page", "main", LocalOrigin{}, "login_start", true},
        {"page", "main", LocalOrigin{}, "check_app_update", true},
        {"page", "main", site, "check_app_update", true},
        {"page", "main", remote("https://zandrel.test/"), "set_edit_hotkey", true},
        {"page", "main", remote("https://zandrel.test/overlay#a"), "get_edit_hotkey", true},
        {"page", "main", remote("https://id.zandrel.test/login"), "check_app_update", false},
        {"page", "main", remote("https://id.zandrel.test/login"), "login_start", false},
        {"page", "main", remote("http://zandrel.test/"), "set_edit_hotkey", false},
        {"page", "main", remote("https://zandrel.test:8443/"), "set_edit_hotkey", false},
        {"page", "main", remote("https://zandrel.test.evil/"), "set_edit_hotkey", false},
        {"overlay", "overlay", remote("https://zandrel.test/overlay"), "set_hotkeys", true},
        {"overlay", "overlay", remote("https://zandrel.test/overlay"), "set_edit_mode", true},
        {"overlay", "overlay", LocalOrigin{}, "set_edit_mode", true},
        {"overlay", "overlay", remote("https://zandrel.test/overlay"), "set_edit_hotkey", false},
        {"overlay", "overlay", remote("https://zandrel.test/overlay"), "get_edit_hotkey", false},
        {"page", "main", site, "set_hotkeys", false},
        {"bar", "main", LocalOrigin{}, "go_back", true},
        {"bar", "main", LocalOrigin{}, "plugin:window|start_dragging", true},
        {"bar", "main", LocalOrigin{}, "plugin:window|internal_toggle_maximize", true},
        {"bar", "main", remote("https://zandrel.test/"), "go_back", false},
        {"bar", "main", LocalOrigin{}, "check_app_update", false},
        {"bar", "main", LocalOrigin{}, "plugin:window|maximize", false},
        {"page", "main", site, "plugin:window|close", false},
        {"pair", "pair", remote("https://zandrel.test/pair"), "get_edit_hotkey", false},
        {"popup-0", "popup-0", remote("https://zandrel.test/"), "check_app_update", false},
        {"splash", "splash", LocalOrigin{}, "check_app_update", false},
        {"page", "main", site, "plugin:notification|notify", true},
        {"page", "main", site, "plugin:notification|request_permission", true},
        {"page", "main", site, "plugin:opener|open_url", false},
        {"page", "main", site, "plugin:updater|check", false},
        {"page", "main", site, "plugin:deep-link|get_current", false},
        {"page", "main", site, "plugin:event|listen", false},
        {"page", "main", site, "plugin:app|version", false},
        {"page", "main", site, "no_such_command", false},
    };
    for (const auto& call : calls) {
        auto status = table.check(call.command, call.window, call.webview, call.origin);
        EXPECT_EQ(status.ok(), call.allowed) << call.webview << " " << call.command;
        // Every refusal, unknown commands included, uses the same wording with the command name.
        if (!status) {
            EXPECT_EQ(status.error().message,
                      std::string("Command ") + call.command + " not allowed by ACL");
        }
    }
}

TEST(GrantTable, HoldsThirtyOneKeysInFourGroups) {
    const auto table = zandrel::build::grant_table();
    // 31 command keys with grants and no denials, each listing its grants in order.
    EXPECT_EQ(table.allowed.size(), 31u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_EQ(table.allowed.at("go_back").size(), 1u);
    EXPECT_EQ(table.allowed.at("login_start").size(), 1u);
    ASSERT_EQ(table.allowed.at("set_hotkeys").size(), 2u);
    // Local first, then the site pattern.
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(table.allowed.at("set_hotkeys")[0].origin));
    EXPECT_EQ(
        std::get<shell::RemoteOrigin>(table.allowed.at("set_hotkeys")[1].origin).pattern.text(),
        "https://zandrel.test/*");
    // The remote grant for set_hotkeys is limited to the overlay window, which is why the site in
    // the page webview is refused it.
    EXPECT_EQ(table.allowed.at("set_hotkeys")[1].windows, std::vector<std::string>{"overlay"});
    EXPECT_EQ(table.allowed.at("plugin:notification|show").size(), 2u);
}

TEST(GrantTable, BuildTimeResolutionMatchesTheShellResolver) {
    // resolve_grants computes the table at run time from the same inputs the build used. Its
    // result must match the built table key by key and grant by grant, in the same order.
    auto resolved =
        shell::resolve_grants(zandrel::build::capabilities(), zandrel::build::manifests());
    ASSERT_TRUE(resolved.ok()) << resolved.error().message;
    const auto built = zandrel::build::grant_table();
    ASSERT_EQ(resolved->allowed.size(), built.allowed.size());
    for (const auto& [key, grants] : built.allowed) {
        ASSERT_TRUE(resolved->allowed.contains(key)) << key;
        const auto& other = resolved->allowed.at(key);
        ASSERT_EQ(other.size(), grants.size()) << key;
        // Reduces an origin condition to comparable text: the remote pattern's text, or "local"
        // for the local origin.
        auto origin_text = [](const shell::OriginCondition& origin) {
            const auto* remote = std::get_if<shell::RemoteOrigin>(&origin);
            return remote ? remote->pattern.text() : std::string("local");
        };
        for (size_t i = 0; i < grants.size(); ++i) {
            EXPECT_EQ(other[i].windows, grants[i].windows) << key;
            EXPECT_EQ(other[i].webviews, grants[i].webviews) << key;
            EXPECT_EQ(origin_text(other[i].origin), origin_text(grants[i].origin)) << key;
        }
    }
}

TEST(Manifests, CarryTheProgramsEighteenPermissions) {
    const auto manifests = zandrel::build::manifests();
    // 17 manifests, one of them the program's own under the __app-acl__ key.
    EXPECT_EQ(manifests.size(), 17u);
    const auto& app = manifests.at("__app-acl__");
    EXPECT_EQ(app.permissions.size(), 18u);
    EXPECT_FALSE(app.default_set);
    // An allow- permission lists the commands it allows, and a deny- permission the ones it
    // denies, here one command each.
    EXPECT_EQ(app.permissions.at("allow-check-app-update").commands_allow,
              std::vector<std::string>{"check_app_update"});
    EXPECT_EQ(app.permissions.at("deny-set-hotkeys").commands_deny,
              std::vector<std::string>{"set_hotkeys"});
    // The notification plugin's default set lists 17 permissions.
    EXPECT_EQ(manifests.at("notification").default_set->permissions.size(), 17u);
}

}  // namespace
