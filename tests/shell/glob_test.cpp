#include "shell/text/glob.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Glob, Matches) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "mainx", false},
        {"main", "Main", false},
        {"*", "", true},
        {"*", "anything", true},
        {"popup-*", "popup-12", true},
        {"popup-*", "popup-", true},
        {"popup-*", "popu", false},
        {"*-bar", "main-bar", true},
        {"*-bar", "main-bar-x", false},
        {"a*b*c", "axxbyybzc", true},
        {"a*b*c", "axxbyybz", false},
        {"**", "x", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"?", "\xc3\xa9", true},  // one code point, two bytes
        {"p?p", "pop", true},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]", "d", true},
        {"[!a-c]", "b", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
        {"*[0-9]", "popup-7", true},
        {"*[0-9]", "popup-x", false},
        {"a]", "a]", true},
        {"\\*", "\\x", true},  // no escapes: the backslash is literal
        {"\\*", "*", false},
        {".*", "x", false},
        {"[", "[", false},                // invalid patterns match nothing
        {"?", "\xf0\x9f\x98\x80", true},  // four bytes
        // Text that is not well-formed UTF-8 matches nothing, not even "*".
        {"a", "\xc1\xa1", false},  // an overlong "a"
        {"?", "\xc1\xa1", false},
        {"*", "\xff", false},              // a stray byte
        {"a*", "a\x80", false},            // a stray continuation byte
        {"?", "\xed\xa0\x80", false},      // a surrogate
        {"?", "\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"[a-z]", "\xe0\x81\xa1", false},  // overlong in three bytes
        {"?", "\xc3", false},              // truncated
        {"\xc1\xa1", "a", false},          // nor does such a pattern
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

TEST(Glob, Validity) {
    EXPECT_TRUE(glob_valid("main"));
    EXPECT_TRUE(glob_valid("popup-*"));
    EXPECT_TRUE(glob_valid("[a-z]?*"));
    EXPECT_TRUE(glob_valid("[]]"));
    EXPECT_TRUE(glob_valid("a]"));
    EXPECT_TRUE(glob_valid(""));
    EXPECT_FALSE(glob_valid("["));
    EXPECT_FALSE(glob_valid("[]"));
    EXPECT_FALSE(glob_valid("[!]"));
    EXPECT_FALSE(glob_valid("main-[0-9"));
    EXPECT_FALSE(glob_valid("[a][b"));
    EXPECT_FALSE(glob_valid("main\xff"));
    EXPECT_FALSE(glob_valid("[\xc1\xa1]"));
}

}  // namespace
}  // namespace shell
