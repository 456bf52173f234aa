/*
 * Checks the application context that build_app_context assembles from the embedded asset table
 * and an icon size in pixels: the compiled-in product configuration with its plugin settings, the
 * package metadata, and the decoded window icon. It also checks the thread helper the context is
 * built with. start_and_join runs a task on a named thread with a chosen stack size. Its result
 * reports two things: whether the thread could be run and joined, and whether the task finished
 * without a fatal error.
 */
#include "app/context.h"

#include <gtest/gtest.h>

#include "shell/core/platform.h"
#include "shell/core/thread.h"
#include "shell/update/minisign.h"
#include "zandrel_assets.h"
#include "zandrel_config.h"

namespace {

TEST(AppContext, CarriesTheCompiledInConfiguration) {
    // The second argument is the wanted icon side; 32 is the size the icon test shows a
    // non-positive metric falling back to.
    auto context = zandrel::build_app_context(zandrel_assets(), 32);
    const auto& config = context.config;
    EXPECT_EQ(config.product_name, "Zandrel");
    EXPECT_EQ(config.identifier, "app.zandrel.desktop");
    EXPECT_EQ(config.version, "0.3.14");
    EXPECT_EQ(config.capabilities, (std::vector<std::string>{"bar", "login", "site", "overlay"}));
    EXPECT_EQ(config.plugins.size(), 3u);
    EXPECT_EQ(config.plugin("deep-link")->at("desktop").at("schemes"),
              nlohmann::json::array({"zandrel"}));
    const auto& zandrel = *config.plugin("zandrel");
    EXPECT_EQ(zandrel.size(), 2u);
    EXPECT_EQ(zandrel.at("site"), zandrel::build::kSiteUrl);
    EXPECT_EQ(zandrel.at("id"), zandrel::build::kSigninUrl);
    const auto& updater = *config.plugin("updater");
    EXPECT_EQ(updater.at("endpoints"),
              nlohmann::json::array(
                  {std::string(zandrel::build::kSiteUrl) + "/api/desktop/latest.json"}));
    EXPECT_EQ(updater.at("windows").at("installMode"), "quiet");
    // A minisign public-key file: the comment line naming the key id, then the key line.
    auto key_file = shell::base64_decode(updater.at("pubkey").get<std::string>());
    // The public key is stored base64-encoded; decoding must succeed before the key file is
    // parsed, since the next line dereferences the result.
    ASSERT_TRUE(key_file);
    EXPECT_TRUE(shell::minisign::PublicKey::parse(std::string(key_file->begin(), key_file->end())));
    // plugin returns a null pointer for a name absent from the plugins map, which holds exactly
    // the three names read above.
    EXPECT_EQ(config.plugin("single-instance"), nullptr);
    EXPECT_EQ(context.package.version.to_string(), "0.3.14");
    EXPECT_EQ(context.package.description, "Zandrel for Windows");
}

TEST(AppContext, LoadsTheWindowIconAtTheWantedSize) {
    // A metric of zero or below falls back to 32 pixels, and a positive metric is used as given.
    // So 48 gives a 48 by 48 icon with 48*48*4 = 9216 RGBA bytes.
    for (auto [metric, side] : {std::pair{0, 32u}, {-5, 32u}, {48, 48u}, {256, 256u}}) {
        auto context = zandrel::build_app_context(zandrel_assets(), metric);
        ASSERT_TRUE(context.default_icon) << metric;
        EXPECT_EQ(context.default_icon->width, side);
        EXPECT_EQ(context.default_icon->height, side);
        EXPECT_EQ(context.default_icon->rgba.size(), side * side * 4);
    }
}

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
    size_t stack = 0;
    auto joined = shell::start_and_join("ctx", zandrel::kContextStackSize,
                                        [&] { stack = shell::current_stack_size(); });
    ASSERT_TRUE(joined.ok());
    EXPECT_TRUE(*joined);
    // 8 MiB is 8,388,608 bytes; the measured size may round up somewhat but must stay under 9 MiB,
    // which is 9,437,184 bytes.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_LT(stack, 9u * 1024 * 1024);
    auto context = zandrel::build_context_on_thread(zandrel_assets(), 32);
    EXPECT_EQ(context.config.identifier, "app.zandrel.desktop");
}

TEST(AppContext, AThreadEndingInAFatalErrorIsReported) {
    auto joined =
        shell::start_and_join("ctx", zandrel::kContextStackSize, [] { shell::fatal("broken"); });
    // ok() says the thread was started and joined; the held value is false because the task ended
    // in shell::fatal instead of returning.
    ASSERT_TRUE(joined.ok());
    EXPECT_FALSE(*joined);
}

}  // namespace
