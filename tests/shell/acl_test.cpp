// Resolving capabilities against permission manifests, on a small pair of manifests of its own.

#include "shell/core/acl.h"

#include <gtest/gtest.h>

namespace {

using shell::Capability;
using shell::LocalOrigin;

// The program's own manifest with one command and a set, and a window plugin whose default set
// allows one command and whose other permission denies one.
std::map<std::string, shell::PermissionManifest> manifests() {
    // The program's manifest has no default set; its permission allow-go-back allows go_back and
    // denies nothing, and its set navigation names that permission.
    shell::PermissionManifest app{"__app-acl__",
                                  std::nullopt,
                                  {{"allow-go-back", {"allow-go-back", {"go_back"}, {}}}},
                                  {{"navigation", {"navigation", {"allow-go-back"}}}}};
    // The window manifest's default set lists allow-close, while deny-close allows nothing and
    // denies close.
    shell::PermissionManifest window{"core:window",
                                     shell::PermissionSet{"default", {"allow-close"}},
                                     {{"allow-close", {"allow-close", {"close"}, {}}},
                                      {"deny-close", {"deny-close", {}, {"close"}}}},
                                     {}};
    return {{app.name, app}, {window.name, window}};
}

TEST(ResolveGrants, SetsExpandAcrossManifestsAndADenialWins) {
    // bar names navigation without a prefix and the window plugin's default set as
    // "core:window:default"; the checks below expect it to reach webview "bar" on the local
    // origin.
    const Capability bar{"bar", {}, {"bar"}, true, {}, {"navigation", "core:window:default"}};
    auto table = shell::resolve_grants({bar}, manifests());
    ASSERT_TRUE(table.ok());
    EXPECT_TRUE(table->check("go_back", "main", "bar", LocalOrigin{}).ok());
    // The command "plugin:window|close" is checked against the close command of the core:window
    // manifest, which bar allows through the default set.
    EXPECT_TRUE(table->check("plugin:window|close", "main", "bar", LocalOrigin{}).ok());
    // A webview other than "bar", or a remote origin in place of LocalOrigin, is refused for the
    // same command.
    EXPECT_FALSE(table->check("go_back", "main", "page", LocalOrigin{}).ok());
    EXPECT_FALSE(
        table->check("go_back", "main", "bar", *shell::Url::parse("https://a.test/")).ok());

    // closed applies to window "main" and grants only deny-close.
    const Capability closed{"closed", {"main"}, {}, true, {}, {"core:window:deny-close"}};
    table = shell::resolve_grants({bar, closed}, manifests());
    ASSERT_TRUE(table.ok());
    // With both capabilities, close is refused even though bar still allows it: a denial from one
    // capability outweighs an allow from another, while go_back is untouched.
    EXPECT_FALSE(table->check("plugin:window|close", "main", "bar", LocalOrigin{}).ok());
    EXPECT_TRUE(table->check("go_back", "main", "bar", LocalOrigin{}).ok());
}

TEST(ResolveGrants, RefusesUnknownReferencesAndBadPatterns) {
    // Each case must make the whole resolution fail: a permission in no manifest, a manifest that
    // is not present, a URL that is no pattern, and a window glob with an unclosed bracket.
    const Capability cases[] = {
        {"unknown permission", {}, {"page"}, true, {}, {"allow-nothing"}},
        {"unknown manifest", {}, {"page"}, true, {}, {"core:tray:default"}},
        {"bad url", {}, {"page"}, false, {"not a pattern"}, {"allow-go-back"}},
        {"bad glob", {"[unclosed"}, {}, true, {}, {"allow-go-back"}},
    };
    for (const auto& capability : cases) {
        EXPECT_FALSE(shell::resolve_grants({capability}, manifests()).ok())
            << capability.identifier;
    }
}

}  // namespace
