// The release manifest: its two forms, the texts of what is missing, the publication date rule,
// the target keys and the Content-Length rule of the download.

#include <gtest/gtest.h>

#include "shell/update/http_client.h"
#include "shell/update/linux_install.h"
#include "shell/update/update_manifest.h"
#include "shell/update/updater.h"

namespace {

using shell::parse_release_manifest;

TEST(ReleaseManifest, ReadsBothForms) {
    // The platforms form: a leading v in the version is dropped. pick walks its keys in order, so
    // the absent -deb key falls through to linux-x86_64.
    auto platforms = parse_release_manifest(R"({"version": "v0.3.15", "notes": "n",
        "pub_date": "2024-05-01T12:30:00Z",
        "platforms": {"linux-x86_64": {"url": "https://a/p", "signature": "s"}}})");
    ASSERT_TRUE(platforms) << platforms.error().message;
    EXPECT_EQ(platforms->version.to_string(), "0.3.15");
    EXPECT_EQ(platforms->notes, "n");
    EXPECT_EQ(platforms->pub_date, "2024-05-01T12:30:00Z");
    auto picked = platforms->pick({"linux-x86_64-deb", "linux-x86_64"});
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->url, "https://a/p");

    // The flat form: null notes and pub_date read as absent, and pick returns the one url for any
    // key.
    auto flat = parse_release_manifest(R"({"version": "0.3.15", "url": "https://a/f",
        "signature": "s", "notes": null, "pub_date": null})");
    ASSERT_TRUE(flat) << flat.error().message;
    EXPECT_FALSE(flat->notes);
    EXPECT_FALSE(flat->pub_date);
    EXPECT_EQ(flat->pick({"anything"})->url, "https://a/f");
}

TEST(ReleaseManifest, NamesWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The mixed cases show the check order: version first, then url before signature, so a
    // manifest missing both names url.
    const std::vector<Case> cases = {
        {"not json", "the update server's answer is not JSON"},
        {"[1]", "the update server's answer is not a JSON object"},
        {R"({"url": "u", "signature": "s"})",
         "the `version` field was not set on the updater response"},
        {R"({"version": "0.3", "url": "u", "signature": "s"})",
         "invalid value for `version`: 0.3 is not a semantic version"},
        {R"({"version": "0.3.15", "signature": "s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "0.3.15", "url": "u"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "0.3.15"})", "the `url` field was not set on the updater response"},
        {R"({"version": "0.3.15", "platforms": {"linux-x86_64": {"url": "u"}}})",
         "the `signature` field was not set on the `platforms` entry `linux-x86_64`"},
        {R"({"version": "0.3.15", "platforms": []})",
         "invalid type for `platforms`: expected an object"},
        {R"({"version": "0.3.15", "url": "u", "signature": "s", "pub_date": 17})",
         "invalid value for `pub_date`: expected an RFC 3339 date-time text"},
        {R"({"version": "0.3.15", "url": "u", "signature": "s", "pub_date": "today"})",
         "invalid value for `pub_date`: today is not an RFC 3339 date-time"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_release_manifest(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
}

// One whole JSON text and nothing after it: a NUL is no end of the text.
TEST(ReleaseManifest, OnlyAWholeJsonTextIsAManifest) {
    const std::string manifest = R"({"version": "0.3.15", "url": "https://a/f", "signature": "s"})";
    for (const auto& good : {manifest, manifest + "\n", " \t\r\n" + manifest + " \n"}) {
        EXPECT_TRUE(parse_release_manifest(good)) << good;
    }
    using namespace std::string_literals;
    // Leading and trailing whitespace is allowed. A UTF-8 byte order mark, trailing text or a
    // second value is refused with the same message as a NUL.
    for (const auto& bad : {manifest + "\0"s, manifest + "\0junk"s, manifest + "\0{}"s,
                            "\0"s + manifest, manifest.substr(0, 20) + "\0"s + manifest.substr(20),
                            "\xEF\xBB\xBF" + manifest, manifest + " junk", manifest + "{}"}) {
        auto parsed = parse_release_manifest(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().message, "the update server's answer is not JSON") << bad;
    }
}

TEST(ReleaseManifest, PublicationDatesAreRfc3339DateTimes) {
    // Accepted: a lower-case t and z, a leap second 60, fractions of any length, and offsets such
    // as +14:00, -12:30 and -00:00. 2000 counts as a leap year, being a multiple of 400.
    for (const char* good :
         {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-02-29T23:59:60.123456+14:00",
          "2000-02-29T00:00:00-00:00", "1999-12-31T23:59:59.9-12:30"}) {
        EXPECT_TRUE(shell::is_rfc3339_date_time(good)) << good;
    }
    for (const char* bad :
         {"", "2024-05-01", "2024-05-01T12:30Z", "2024-05-01 12:30:00Z", "2024-05-01T12:30:00",
          "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
          "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z",
          "2024-05-01T12:30:00.Z", "2024-05-01T12:30:00+0300", "2024-05-01T12:30:00+24:00",
          "2024-05-01T12:30:00Zjunk", "24-05-01T12:30:00Z", "2024-5-01T12:30:00Z"}) {
        EXPECT_FALSE(shell::is_rfc3339_date_time(bad)) << bad;
    }
}

TEST(ReleaseManifest, TargetKeysAreTheKindsThenThePlainOne) {
    using Keys = std::vector<std::string>;
    // The kind-specific key comes first, then the plain one, in the order pick tries them; no kind
    // gives the plain key alone.
    EXPECT_EQ(shell::linux_target_keys("deb"), (Keys{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(shell::linux_target_keys("run"), (Keys{"linux-x86_64-run", "linux-x86_64"}));
    EXPECT_EQ(shell::linux_target_keys(""), (Keys{"linux-x86_64"}));
}

TEST(ContentLength, OnlyPlainDecimalNumbersWithinSixtyFourBitsCount) {
    struct Case {
        const char* text;
        std::optional<uint64_t> length;
    };
    // Digits with at most one leading plus and any leading zeros are read, up to
    // 18446744073709551615; one more overflows and is refused. Whitespace, a minus sign, decimals
    // and hex are refused as well.
    for (auto c : {Case{"0", 0}, Case{"200", 200}, Case{"+200", 200}, Case{"007", 7},
                   Case{"18446744073709551615", UINT64_MAX}, Case{"18446744073709551616", {}},
                   Case{"abc", {}}, Case{"", {}}, Case{"+", {}}, Case{"-1", {}}, Case{" 1", {}},
                   Case{"1 ", {}}, Case{"1.0", {}}, Case{"++1", {}}, Case{"0x10", {}}}) {
        EXPECT_EQ(shell::parse_content_length(c.text), c.length) << '"' << c.text << '"';
    }
}

TEST(HttpStatus, TextsAreTheCodeAndItsReasonPhrase) {
    EXPECT_EQ(shell::status_text(403), "403 Forbidden");
    EXPECT_EQ(shell::status_text(404), "404 Not Found");
    EXPECT_EQ(shell::status_text(500), "500 Internal Server Error");
    // A code without a known reason phrase gets a fixed placeholder after the number.
    EXPECT_EQ(shell::status_text(599), "599 <unknown status code>");
}

}  // namespace
