// Minisign signatures made by Debian's minisign, checked by the shell: both signature kinds, the
// key id, the global signature over the trusted comment, and the update's "version:" rule.

#include <gtest/gtest.h>

#include "shell/update/minisign.h"
#include "updater_fixture.h"

namespace {

using namespace updater_test;
namespace minisign = shell::minisign;

// Decodes base64, giving an empty text on failure, which the parsers then refuse.
std::string text_of(const std::string& base64) {
    auto bytes = shell::base64_decode(base64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STAND_IN_KEY();
        data_ = "the package's bytes\n";
        file_ = temp_.path / "package";
        write_file(file_, data_);
        auto key = minisign::PublicKey::parse(text_of(stand_in_pubkey()));
        ASSERT_TRUE(key) << key.error().message;
        key_ = *key;
    }
    // A failed parse is recorded as a test failure, and a default Signature is returned so the
    // test runs on and fails later.
    minisign::Signature signature(bool legacy, const std::string& comment = "") {
        auto parsed = minisign::Signature::parse(text_of(sign(file_, comment, legacy)));
        EXPECT_TRUE(parsed) << parsed.error().message;
        return parsed.value_or(minisign::Signature{});
    }

    TempFolder temp_;
    std::string data_;
    fs::path file_;
    minisign::PublicKey key_;
};

TEST_F(MinisignTest, BothSignatureKindsPassOverTheirBytesOnly) {
    for (bool legacy : {false, true}) {
        auto sig = signature(legacy, "timestamp:1\tfile:package");
        EXPECT_EQ(sig.kind,
                  legacy ? minisign::SignatureKind::Legacy : minisign::SignatureKind::Hashed);
        EXPECT_EQ(sig.trusted_comment, "timestamp:1\tfile:package");
        EXPECT_TRUE(minisign::verify(key_, sig, bytes_of(data_))) << legacy;
        std::string changed = data_;
        // Index 3 is the space after "the", and 0x20 ^ 0x20 turns it into a NUL, a one-byte change
        // that both kinds must catch.
        changed[3] ^= 0x20;
        auto refused = minisign::verify(key_, sig, bytes_of(changed));
        ASSERT_FALSE(refused) << legacy;
        EXPECT_EQ(refused.error().message, "the signature does not match the file");
    }
}

TEST_F(MinisignTest, TheGlobalSignatureCoversTheTrustedComment) {
    auto sig = signature(false, "timestamp:1\tversion:0.3.15");
    // Only the trusted comment changes, so the data still matches and the error must come from the
    // global signature.
    sig.trusted_comment = "timestamp:1\tversion:0.3.16";
    auto refused = minisign::verify(key_, sig, bytes_of(data_));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the global signature does not match the trusted comment");
}

TEST_F(MinisignTest, AnotherKeysSignatureIsRefusedByItsKeyId) {
    // A signature made with a freshly made key is refused on its key id before any signature
    // check.
    auto [secret, pub] = make_key(temp_.path);
    auto other = minisign::Signature::parse(text_of(sign(file_, "", false, secret)));
    ASSERT_TRUE(other);
    auto refused = minisign::verify(key_, *other, bytes_of(data_));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "the signature was made with another key than the public key");
    // The same key id with another key's material fails the signature itself.
    other->key_id = key_.key_id;
    EXPECT_FALSE(minisign::verify(key_, *other, bytes_of(data_)));
}

TEST_F(MinisignTest, BrokenFilesAreErrors) {
    // A good file splits into four lines: untrusted comment, signature, trusted comment and global
    // signature. The trailing newline yields no empty fifth piece, as the loop stops at the end.
    auto good = text_of(sign(file_));
    auto lines = [&] {
        std::vector<std::string> out;
        for (size_t at = 0; at < good.size();) {
            auto end = good.find('\n', at);
            out.push_back(good.substr(at, end - at));
            at = end == std::string::npos ? good.size() : end + 1;
        }
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    auto join = [](std::vector<std::string> parts) {
        std::string out;
        for (auto& p : parts) out += p + "\n";
        return out;
    };
    EXPECT_TRUE(minisign::Signature::parse(good));
    // Carriage returns before each newline are tolerated.
    EXPECT_TRUE(minisign::Signature::parse(
        join({lines[0] + "\r", lines[1] + "\r", lines[2] + "\r", lines[3] + "\r"})));
    // Refused: an empty text, one junk line, two lines, a first line that is no untrusted comment,
    // a signature line missing its first four base64 characters, a third line that is no trusted
    // comment, and a too-short global signature.
    for (const auto& bad : {std::string(), std::string("junk"), join({lines[0], lines[1]}),
                            join({"comment", lines[1], lines[2], lines[3]}),
                            join({lines[0], lines[1].substr(4), lines[2], lines[3]}),
                            join({lines[0], lines[1], "comment: x", lines[3]}),
                            join({lines[0], lines[1], lines[2], "AAAA"})}) {
        EXPECT_FALSE(minisign::Signature::parse(bad)) << bad;
    }
    // A key file without its comment line, without a key line, or with a key too short, is
    // refused.
    for (const auto& bad : {std::string("untrusted comment: x\nAAAA\n"), std::string("RWQ"),
                            std::string("untrusted comment: x\n")}) {
        EXPECT_FALSE(minisign::PublicKey::parse(bad)) << bad;
    }
}

// A "/" of a base64 line turned into a byte above 0x7F: minisign refuses the file, and so do we.
TEST_F(MinisignTest, ABase64LineWithAByteOutsideTheAlphabetIsRefusedAsMinisignRefusesIt) {
    const auto release = *shell::Version::parse("0.3.15");
    auto pub = temp_.path / "key.pub";
    write_file(pub, text_of(stand_in_pubkey()));
    int tried = 0;
    // A new timestamp changes the trusted comment and so the global signature line. Up to 200
    // signatures are made until at least four broken files have been checked, two per slash found.
    for (int comment = 0; tried < 4 && comment < 200; ++comment) {
        std::string text = text_of(sign(file_, "timestamp:" + std::to_string(comment)));
        // The signature line (second) and the global signature line (fourth).
        const size_t second = text.find('\n') + 1, third = text.find('\n', second) + 1;
        const size_t fourth = text.find('\n', third) + 1;
        for (size_t line : {second, fourth}) {
            const size_t slash = text.find('/', line);
            // The slash must lie before the line's own newline, or it belongs to a later line.
            if (slash == std::string::npos || slash > text.find('\n', line)) continue;
            for (char byte : {'\x80', '\xff'}) {
                std::string broken = text;
                broken[slash] = byte;
                auto signature = temp_.path / "broken.minisig";
                write_file(signature, broken);
                // The minisign tool must refuse the broken file too, so the shell's refusal
                // matches it.
                EXPECT_NE(run({"minisign", "-Vq", "-p", pub, "-m", file_, "-x", signature}), 0);
                EXPECT_FALSE(minisign::Signature::parse(broken)) << broken;
                EXPECT_FALSE(shell::verify_update_signature(bytes_of(data_), base64_text(broken),
                                                            stand_in_pubkey(), release));
                ++tried;
            }
        }
    }
    EXPECT_GE(tried, 4) << "no signature line with a \"/\" in 200 signatures";
    // A public-key line likewise.
    std::string key = text_of(stand_in_pubkey());
    // The fourth character of the key line is broken the same way.
    key[key.find('\n') + 3] = '\x80';
    EXPECT_FALSE(minisign::PublicKey::parse(key));
}

TEST_F(MinisignTest, AVersionFieldMustNameTheRelease) {
    const auto release = *shell::Version::parse("0.3.15");
    struct Case {
        const char* comment;
        bool passes;
    };
    // A version: field must equal the release, and a comment without one passes. vv0.3.15 passes,
    // while a pre-release, another version or a non-version text fails. release version:0.3.16
    // passes, so a version: inside another field is not read.
    for (auto c : {Case{"timestamp:1\tfile:package", true}, Case{"version:0.3.15", true},
                   Case{"timestamp:1\tversion:vv0.3.15", true}, Case{"version:0.3.16", false},
                   Case{"version:0.3.15-rc.1", false}, Case{"version:latest", false},
                   Case{"release version:0.3.16", true}}) {
        auto valid = shell::verify_update_signature(bytes_of(data_), sign(file_, c.comment),
                                                    stand_in_pubkey(), release);
        EXPECT_EQ(valid.ok(), c.passes) << c.comment;
    }
    // Signature text that is not base64 fails, and so does a base64 public key that is no minisign
    // key.
    EXPECT_FALSE(
        shell::verify_update_signature(bytes_of(data_), "not base64!", stand_in_pubkey(), release));
    EXPECT_FALSE(
        shell::verify_update_signature(bytes_of(data_), sign(file_), "bm90IGEga2V5", release));
}

}  // namespace
