/*
 * Tests the handover a second instance sends. encode_handover gives a 4-byte length prefix
 * followed by a payload that decode_handover restores exactly. The decoder refuses payloads whose
 * counts or lengths disagree with the bytes present.
 */
#include "shell/services/single_instance.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

using namespace std::string_literals;

TEST(Handover, EncodesAndDecodesArgumentsUnchanged) {
    // Arguments holding a NUL, bytes that are not UTF-8 and a 70000-character string must all
    // survive the round trip, as must an empty list and an empty directory.
    const std::vector<Handover> cases = {
        {{"/usr/bin/zandrel"}, "/home/u"},
        {{"/usr/bin/zandrel", "zandrel://auth?code=1", ""}, ""},
        {{}, "/"},
        {{"a\0b"s, "\xff\xfe", std::string(70000, 'x')}, "dir with spaces"},
    };
    for (const auto& handover : cases) {
        auto message = encode_handover(handover);
        ASSERT_GE(message.size(), 4u);
        // The prefix counts only the payload bytes after itself, so the payload is the message
        // from offset 4.
        EXPECT_EQ(handover_length(message), message.size() - 4);
        auto decoded = decode_handover(std::string_view(message).substr(4));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, handover);
    }
}

TEST(Handover, RefusesPayloadsThatDoNotHoldWhatTheyAnnounce) {
    // The payloads use 4-byte big-endian fields, so "\0\0\0\x05" reads as 5. A count larger than
    // the bytes could hold, a length past the end, and bytes left over after the last string are
    // each refused.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"short count", "\0\0\0"s},
        {"no strings", "\0\0\0\0"s},
        {"more strings than bytes", "\0\0\0\x02\0\0\0\0"s},
        {"huge count", "\xff\xff\xff\xff\0\0\0\0"s},
        {"string past the end",
         "\0\0\0\x01\0\0\0\x05"
         "abc"s},
        {"huge string length",
         "\0\0\0\x01\xff\xff\xff\xff"
         "abc"s},
        {"trailing bytes",
         "\0\0\0\x01\0\0\0\x01"
         "ab"s},
        {"second string missing",
         "\0\0\0\x02\0\0\0\x01"
         "a\0\0"s},
    };
    for (const auto& [name, payload] : cases) EXPECT_FALSE(decode_handover(payload)) << name;
}

}  // namespace
}  // namespace shell
