#include "shell/text/url_pattern.h"

#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace shell {

nlohmann::json load_wpt_url_data(const std::string& name);  // in url_test.cpp

namespace {

struct Case {
    const char* pattern;
    const char* url;
    bool matches;
};

void expect_matches(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        auto pattern = UrlPattern::compile(c->pattern);
        ASSERT_TRUE(pattern) << c->pattern;
        EXPECT_EQ(pattern->text(), c->pattern);
        auto url = Url::parse(c->url);
        ASSERT_TRUE(url) << c->url;
        EXPECT_EQ(pattern->matches(*url), c->matches) << c->pattern << " against " << c->url;
    }
}

TEST(UrlPattern, SiteGrantCoversTheSiteOnly) {
    const Case cases[] = {
        {"https://zandrel.test/*", "https://zandrel.test/", true},
        {"https://zandrel.test/*", "https://zandrel.test", true},
        {"https://zandrel.test/*", "https://zandrel.test/dashboard?x=1", true},
        {"https://zandrel.test/*", "https://zandrel.test/overlay#a", true},
        {"https://zandrel.test/*", "https://ZANDREL.test:443/pair#token=x", true},
        {"https://zandrel.test/*", "http://zandrel.test/", false},
        {"https://zandrel.test/*", "https://zandrel.test:8443/", false},
        {"https://zandrel.test/*", "https://other.test/", false},
        {"https://zandrel.test/*", "https://zandrel.test.evil/", false},
        {"https://zandrel.test/*", "https://evil.test/https://zandrel.test/", false},
        {"https://zandrel.test/*", "wss://zandrel.test/", false},
    };
    expect_matches(std::begin(cases), std::end(cases));
}

TEST(UrlPattern, PortsAndHostWildcards) {
    const Case cases[] = {
        {"https://host.test:8443/*", "https://host.test:8443/x", true},
        {"https://host.test:8443/*", "https://host.test/x", false},
        {"https://host.test:8443/*", "https://host.test:8444/x", false},
        // Naming the default port is the same as leaving it out.
        {"https://host.test:443/*", "https://host.test/x", true},
        {"https://host.test:443/*", "https://host.test:8443/x", false},
        {"http://*.example.com/*", "http://a.example.com/", true},
        {"http://*.example.com/*", "http://a.b.example.com/x?y#z", true},
        {"http://*.example.com/*", "http://example.com/", false},
        {"http://*.example.com/*", "http://a.example.com.evil/", false},
        {"http://*.example.com/*", "http://aexample.com/", false},
        {"http://*.example.com/*", "https://a.example.com/", false},
        {"http://[::1]:8080/*", "http://[0::1]:8080/x", true},
        {"http://[::1]:8080/*", "http://[::2]:8080/x", false},
        // Only special schemes fold a host's case; others keep it, wildcards or not.
        {"HTTP://*.Example.COM/*", "http://a.example.com/", true},
        {"foo://*.Example/*", "foo://a.Example/", true},
        {"foo://*.Example/*", "foo://a.example/", false},
        {"foo://*.za3overlAy", "foo://*.za3overlAy", true},
    };
    expect_matches(std::begin(cases), std::end(cases));
}

TEST(UrlPattern, PathSearchAndHashComponents) {
    const Case cases[] = {
        // Absent, empty or "/" path, and absent or empty search and hash, are wildcards.
        {"https://h.test", "https://h.test/a/b?c#d", true},
        {"https://h.test/?#", "https://h.test/a/b?c#d", true},
        {"https://h.test/dashboard", "https://h.test/dashboard", true},
        {"https://h.test/dashboard", "https://h.test/dashboard?x=1#y", true},
        {"https://h.test/dashboard", "https://h.test/dashboard/", false},
        {"https://h.test/dashboard", "https://h.test/", false},
        {"https://h.test/a/*/c?x=*#top", "https://h.test/a/b/c?x=1#top", true},
        {"https://h.test/a/*/c?x=*#top", "https://h.test/a/b/b/c?x=#top", true},
        {"https://h.test/a/*/c?x=*#top", "https://h.test/a/b/c?y=1#top", false},
        {"https://h.test/a/*/c?x=*#top", "https://h.test/a/b/c?x=1", false},
        // Literal text is compared in the form the URL parser gives it.
        {"https://H.TEST/a b/%7e", "https://h.test/a%20b/%7e", true},
        {"https://H.TEST/a b/%7e", "https://h.test/a%20b/~", false},
    };
    expect_matches(std::begin(cases), std::end(cases));
}

TEST(UrlPattern, TextOutsideTheSubsetDoesNotCompile) {
    const char* bad[] = {
        "",
        "zandrel.test/*",
        "https:/zandrel.test/*",
        "https://",
        "https:///*",
        "https://user@zandrel.test/*",
        "https://zandrel.test:99999/*",
        "https://zandrel.test:8x/*",
        "https://zandrel.test/:id",
        "https://zandrel.test/(a|b)",
        "https://{a,b}.test/*",
        "https://zandrel.test/a+",
        "https://zandrel.test/\\*",
        "https://zandrel.test/*?x",
        "1https://zandrel.test/",
        "https://zan drel.test/",
        "https://*.te st/",
        "https://[::1/",
    };
    for (const char* text : bad) EXPECT_FALSE(UrlPattern::compile(text)) << text;
}

// The Web Platform Tests' cases whose pattern is one string of this subset, with string inputs.
// Skipped: components this subset defines otherwise (a "/" path and absent search and hash are
// wildcards here; the full syntax empties the components left of a given one).
TEST(UrlPattern, WebPlatformTestsInTheSubset) {
    size_t checked = 0;
    for (const auto& c : load_wpt_url_data("urlpatterntestdata.json")) {
        const auto& pattern = c["pattern"];
        if (pattern.size() != 1 || !pattern[0].is_string()) continue;
        auto compiled = UrlPattern::compile(pattern[0].get<std::string>());
        if (c.value("expected_obj", nlohmann::json()) == "error") {
            EXPECT_FALSE(compiled) << pattern[0];
            ++checked;
            continue;
        }
        if (!compiled || !c.contains("inputs") || c["inputs"].size() != 1 ||
            !c["inputs"][0].is_string())
            continue;
        const auto& obj = c.value("expected_obj", nlohmann::json::object());
        if (obj.value("pathname", "") == "/" || c.contains("exactly_empty_components")) {
            bool differs = false;
            for (const auto& e : c.value("exactly_empty_components", nlohmann::json::array()))
                differs = differs || e == "search" || e == "hash" || e == "pathname";
            if (differs || obj.value("pathname", "") == "/") continue;
        }
        auto url = Url::parse(c["inputs"][0].get<std::string>());
        if (!url) continue;
        EXPECT_EQ(compiled->matches(*url), !c["expected_match"].is_null())
            << pattern[0] << " against " << c["inputs"][0];
        ++checked;
    }
    std::cout << "urlpatterntestdata: " << checked << " cases in the subset checked" << std::endl;
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace shell
