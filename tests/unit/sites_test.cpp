/*
 * Tests site_origin, which reads an address under a given key of the plugin's section in AppConfig
 * and returns that address's origin, throwing FatalError when the address is absent or unusable.
 */
#include "app/sites.h"

#include <gtest/gtest.h>

#include "shell/core/result.h"

namespace {

shell::AppConfig with_zandrel(nlohmann::json section) {
    shell::AppConfig config;
    config.plugins.emplace("zandrel", std::move(section));
    return config;
}

// Scheme and host are lowercased, path, query, fragment and a default port are dropped, and any
// other port is kept. Schemes such as data and file give the opaque origin "null".
TEST(SiteOrigin, ReducesTheAddressToItsOrigin) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://zandrel.test", "https://zandrel.test"},
        {"https://zandrel.test/", "https://zandrel.test"},
        {"https://zandrel.test/a/b?q=1#f", "https://zandrel.test"},
        {"https://zandrel.test:443/x", "https://zandrel.test"},
        {"https://zandrel.test:8443/x", "https://zandrel.test:8443"},
        {"HTTPS://Zandrel.TEST/Path", "https://zandrel.test"},
        {"http://zandrel.test:80", "http://zandrel.test"},
        {"data:text/plain,hi", "null"},
        {"file:///tmp/x", "null"},
    };
    for (const auto& [address, origin] : cases) {
        EXPECT_EQ(zandrel::site_origin(with_zandrel({{"site", address}}), "site"), origin)
            << address;
    }
    EXPECT_EQ(zandrel::site_origin(with_zandrel({{"id", "https://id.zandrel.test/"}}), "id"),
              "https://id.zandrel.test");
}

// A missing section, a missing key, a non-string value, an array section or an unparsable address
// all throw the same message, which names the key.
TEST(SiteOrigin, MissingOrBrokenAddressesAreFatal) {
    const std::vector<shell::AppConfig> broken = {
        shell::AppConfig{},
        with_zandrel({{"id", "https://id.zandrel.test"}}),
        with_zandrel({{"site", 5}}),
        with_zandrel(nlohmann::json::array({"https://zandrel.test"})),
        with_zandrel({{"site", "not a url"}}),
    };
    for (const auto& config : broken) {
        try {
            zandrel::site_origin(config, "site");
            ADD_FAILURE() << "no fatal error";
        } catch (const shell::FatalError& e) {
            EXPECT_STREQ(e.what(), "в plugins.zandrel нет адреса site");
        }
    }
}

}  // namespace
