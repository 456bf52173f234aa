#pragma once
// What the updater's tests share: the loopback server and signing of updater_loopback.h, with
// gtest's checks around them.

#include <gtest/gtest.h>

#include "updater_loopback.h"

namespace updater_test {

#define REQUIRE_STAND_IN_KEY()                                                           \
    if (updater_test::stand_in_secret().empty()) {                                       \
        GTEST_SKIP() << "the build has a real update key: no secret to sign tests with"; \
    }

// A key pair of its own in the folder: (secret file, base64 of the public-key file).
inline std::pair<fs::path, std::string> make_key(const fs::path& folder) {
    auto secret = folder / "other.key", pub = folder / "other.pub";
    EXPECT_EQ(run({"minisign", "-G", "-W", "-f", "-p", pub, "-s", secret}), 0);
    return {secret, base64_text(read_file(pub))};
}

// Base64 of the signature file minisign makes for a file (prehashed, or legacy).
inline std::string sign(const fs::path& file, const std::string& trusted_comment = "",
                        bool legacy = false, const fs::path& secret = stand_in_secret()) {
    auto signature = minisign_sign(file, trusted_comment, legacy, secret);
    EXPECT_TRUE(signature) << "minisign could not sign " << file;
    return signature.value_or("");
}

}  // namespace updater_test
