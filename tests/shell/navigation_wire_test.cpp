// The navigation channel's lines and the web process's test for a main-frame hop.
#include "shell/gtk/navigation_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace navwire = shell::gtk::navwire;

TEST(NavigationWire, QuestionsTravelWhole) {
    // 18446744073709551615 is the largest 64-bit unsigned value, so the text form must carry the
    // sequence at full width. The address holds a space, a query and a fragment, and each must
    // come back unchanged.
    const navwire::Question asked{18446744073709551615u, 20, true,
                                  "https://id.zandrel.test/login?a=b c#x y"};
    auto line = navwire::encode(asked);
    ASSERT_TRUE(line);
    // Encode ends every line with a newline, and decode_question takes the line without it, so the
    // last character is stripped before decoding.
    ASSERT_EQ(line->back(), '\n');
    auto back = navwire::decode_question(std::string_view(*line).substr(0, line->size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, asked.seq);
    EXPECT_EQ(back->page, 20u);
    EXPECT_TRUE(back->redirect);
    EXPECT_EQ(back->uri, asked.uri);

    // An address with a line break cannot be a request's: it is never put on the wire.
    EXPECT_FALSE(navwire::encode(navwire::Question{1, 2, false, "https://a.test/\nb"}));
    // An empty address is refused just as one holding a line break is, so encode yields no line
    // for either.
    EXPECT_FALSE(navwire::encode(navwire::Question{1, 2, false, ""}));
}

TEST(NavigationWire, MalformedLinesAreRefused) {
    // Refused question lines include an empty or missing address, a flag field of x, a missing
    // flag, a non-numeric sequence, a doubled space and a trailing carriage return.
    // 18446744073709551616 is also refused, because it is one past the 64-bit maximum.
    for (const char* line :
         {"", "1 2 f", "1 2 f ", "1 2 x https://a.test/", "1 2 https://a.test/",
          "a 2 f https://a.test/", "1  2 f https://a.test/",
          "18446744073709551616 2 f https://a.test/", "1 2 f https://a.test/\r"}) {
        EXPECT_FALSE(navwire::decode_question(line)) << line;
    }
    // Answer lines are refused when the verdict is missing, is x or is two characters, when a
    // space leads, or when the sequence does not fit in 64 bits.
    for (const char* line : {"", "1", "1 ", "1 x", "1 aa", " 1 a", "99999999999999999999 a"}) {
        EXPECT_FALSE(navwire::decode_answer(line)) << line;
    }
}

TEST(NavigationWire, AnswersTravelWhole) {
    for (bool allow : {true, false}) {
        // Encoding an answer cannot fail, so it returns a plain string, ending in a newline like a
        // question line; the newline is stripped before decoding.
        const std::string line = navwire::encode(navwire::Answer{7, allow});
        auto back = navwire::decode_answer(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->seq, 7u);
        EXPECT_EQ(back->allow, allow);
    }
}

// As WebKit 2.50 shows them to the web process (measured in the sandbox).
TEST(NavigationWire, MainFrameHops) {
    // The fields are the request's destination where one is reported, the current page address,
    // the requested address and, for a redirect, the address it came from.
    struct Case {
        const char* what;
        std::optional<std::string_view> dest;
        const char* page_uri;
        const char* request;
        std::optional<std::string_view> from;
        bool main;
    };
    // With a destination, only document marks the main frame. Without one, a request counts when
    // it equals the page address (ignoring the page's fragment) with no earlier hop, or when it is
    // redirected from the page address. An empty page address never counts.
    const Case cases[] = {
        {"secure first hop", "document", "https://id.test/login", "https://id.test/login",
         std::nullopt, true},
        {"secure redirect", "document", "https://s.test/go", "https://id.test/account",
         "https://s.test/go", true},
        {"secure iframe", "iframe", "https://s.test/dashboard", "https://id.test/login",
         std::nullopt, false},
        {"iframe of the page's own address", "iframe", "https://s.test/a", "https://s.test/a",
         std::nullopt, false},
        {"subresource", "script", "https://s.test/a", "https://s.test/a.js", std::nullopt, false},
        {"plain first hop", std::nullopt, "http://s.test/a", "http://s.test/a", std::nullopt, true},
        {"plain first hop with a fragment", std::nullopt, "http://s.test/a#top", "http://s.test/a",
         std::nullopt, true},
        {"plain redirect", std::nullopt, "http://s.test/a", "http://s.test/b", "http://s.test/a",
         true},
        {"plain subresource", std::nullopt, "http://s.test/a", "http://s.test/img.png",
         std::nullopt, false},
        {"plain subresource redirected", std::nullopt, "http://s.test/a", "http://s.test/c",
         "http://s.test/b", false},
        {"local page", std::nullopt, "app://localhost/bar.html", "app://localhost/bar.html",
         std::nullopt, true},
        {"no page address yet", std::nullopt, "", "http://s.test/a", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navwire::is_main_frame_hop(c.dest, c.page_uri, c.request, c.from), c.main)
            << c.what;
    }
}

}  // namespace
