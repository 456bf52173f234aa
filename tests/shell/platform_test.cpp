/*
 * Tests the platform helpers. Locale names become LANGIDs, and LANGIDs become the web engine's
 * language tags and a Russian check. SHA-256 and both base64 forms are held to fixed vectors. The
 * base64 reader accepts only standard padded text, and random_bytes gives the requested length.
 */
#include "shell/core/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(Language, LocaleNamesBecomeLangids) {
    // Codeset and modifier suffixes such as .UTF-8 and @euro are ignored. A region can change the
    // LANGID, as ru_MD differs from ru_RU. C, POSIX, empty and unknown locales all give the en_US
    // value.
    const std::vector<std::pair<const char*, uint16_t>> cases = {
        {"ru_RU.UTF-8", 0x0419}, {"ru", 0x0419},    {"ru_MD.UTF-8", 0x0819},
        {"uk_UA.UTF-8", 0x0422}, {"be_BY", 0x0423}, {"en_US.UTF-8", 0x0409},
        {"C", 0x0409},           {"POSIX", 0x0409}, {"", 0x0409},
        {"de_DE@euro", 0x0407},  {"xx_YY", 0x0409},
    };
    for (auto [locale, langid] : cases)
        EXPECT_EQ(shell::langid_from_locale(locale), langid) << locale;
    // Both the plain and the regional Russian LANGID count as Russian; Ukrainian and English do
    // not.
    EXPECT_TRUE(shell::is_russian(0x0419));
    EXPECT_TRUE(shell::is_russian(0x0819));
    EXPECT_FALSE(shell::is_russian(0x0422));
    EXPECT_FALSE(shell::is_russian(0x0409));
}

// The web views hear of the language from the same rule as the tray: a locale's LANGID.
TEST(Language, LangidsBecomeTheWebEnginesLanguageTags) {
    // Of these locales, only ru_MD keeps a region subtag. en_GB comes out as plain en, unknown
    // locales fall back to en, and no_NO gives nb.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ru_RU.UTF-8", "ru"}, {"ru_MD.UTF-8", "ru-MD"}, {"uk_UA.UTF-8", "uk"},
        {"be_BY", "be"},       {"en_GB.UTF-8", "en"},    {"C", "en"},
        {"xx_YY", "en"},       {"no_NO", "nb"},          {"de_DE@euro", "de"},
    };
    for (auto [locale, tag] : cases)
        EXPECT_EQ(shell::language_tag(shell::langid_from_locale(locale)), tag) << locale;
}

TEST(Encoding, Sha256AndBase64MatchKnownVectors) {
    const std::string abc = "abc";
    auto digest = shell::sha256({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
    // The URL-safe text differs from the standard one only in - and _ for + and /, and in dropping
    // the = padding.
    EXPECT_EQ(shell::base64(digest), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(shell::base64url(digest), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // RFC 7636's example verifier and challenge.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    EXPECT_EQ(shell::base64url(shell::sha256(
                  {reinterpret_cast<const uint8_t*>(verifier.data()), verifier.size()})),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(shell::base64({}), "");
    // The two 16-byte draws are only expected to differ, not shown to be random.
    EXPECT_EQ(shell::random_bytes(32).size(), 32u);
    EXPECT_NE(shell::random_bytes(16), shell::random_bytes(16));
}

// The reader takes standard padded base64 and nothing else: a byte outside the alphabet is no
// "/" or anything else, whatever the library underneath would make of it.
TEST(Encoding, Base64ReadsOnlyTheStandardPaddedAlphabet) {
    // Decoding needs a length that is a multiple of four, padding only at the end, only
    // standard-alphabet characters and no leftover bits. Zh== fails because h leaves nonzero bits
    // after the single decoded byte.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zm9v\x80", std::nullopt},
        {"Zm9\x80", std::nullopt},
        {"\xff\xff\xff\xff", std::nullopt},
        {"Zg=\xbd", std::nullopt},
        {"Zm9\xc3\xbf", std::nullopt},
        {"Zm9-", std::nullopt},  // the URL-safe alphabet's
        {"Zm9_", std::nullopt},
        {"Zg", std::nullopt},  // unpadded
        {"Zg=", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm 9v", std::nullopt},
        {std::string("Zm9\0", 4), std::nullopt},
        {"Zh==", std::nullopt},  // bits left over past the last byte
    };
    for (const auto& [text, decoded] : cases) {
        auto got = shell::base64_decode(text);
        // Presence is asserted first, so the dereference below runs only for cases expected to
        // decode.
        ASSERT_EQ(got.has_value(), decoded.has_value()) << '"' << text << '"';
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *decoded) << text;
        }
    }
}

}  // namespace
