/*
 * Checks that a folder standing where the settings file belongs makes load_settings return the
 * default Settings silently, that save_settings leaves the folder in place, and that the site
 * page's get_edit_hotkey then answers kDefaultEditHotkey.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings.h"
#include "app/sites.h"
#include "sim/sim.h"

namespace {

TEST(SettingsFile, AnUnreadableFileGivesTheDefaultsSilently) {
    auto [sim, app] = sim::make_program();
    auto path = *zandrel::settings_path(app);
    std::filesystem::create_directories(path);  // a folder where the file should be
    EXPECT_EQ(zandrel::load_settings(app), zandrel::Settings{});
    zandrel::save_settings(app, {false, "Alt+KeyZ"});
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(zandrel::load_settings(app), zandrel::Settings{});

    ASSERT_TRUE(sim::build_main_with_page(app));
    auto page = shell::Url::parse(zandrel::site_origin(app.config(), "site") + "/dashboard");
    auto answer = sim->invoke("page", *page, "get_edit_hotkey");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, shell::Json(zandrel::kDefaultEditHotkey));
}

}  // namespace
