// Which web views the GTK back end lets share a web process.
#include "shell/gtk/process_policy.h"

#include <gtest/gtest.h>

namespace {

using shell::Url;
using shell::gtk::may_share_process;
using shell::gtk::ProcessPage;

// Table-driven test of may_share_process, which decides whether one web view's page may share the
// web process of another. The three helpers build a ProcessPage from an address: own sets the
// first flag, popup sets the second, and remote sets neither and leaves the address empty when
// given null. The loop calls may_share_process(page, other) for each case and reports the case's
// text on a mismatch. The cases require that own pages share with one another and that own and
// remote pages never share, in either direction. Remote pages share only when scheme, host and
// port all match, and opaque origins, an empty address or a popup on either side never share.
ProcessPage own(const char* url) {
    return {true, false, Url::parse(url)};
}
ProcessPage remote(const char* url) {
    return {false, false, url ? Url::parse(url) : std::nullopt};
}
ProcessPage popup(const char* url) {
    return {false, true, Url::parse(url)};
}

TEST(ProcessPolicy, WhoSharesWithWhom) {
    struct Case {
        const char* what;
        ProcessPage page;
        ProcessPage other;
        bool shares;
    };
    const Case cases[] = {
        {"our own pages share", own("app://localhost/bar.html"), own("data:text/html,<p>splash"),
         true},
        {"a remote page never joins one of ours", remote("https://zandrel.test/dashboard"),
         own("app://localhost/bar.html"), false},
        {"one of ours never joins a remote page", own("app://localhost/bar.html"),
         remote("https://zandrel.test/dashboard"), false},
        {"remote pages of one origin share", remote("https://zandrel.test/overlay"),
         remote("https://zandrel.test/dashboard?x=1#y"), true},
        {"another host is another site", remote("https://auth.zandrel.test/"),
         remote("https://zandrel.test/dashboard"), false},
        {"another port is another origin", remote("https://zandrel.test:8443/overlay"),
         remote("https://zandrel.test/dashboard"), false},
        {"another scheme is another origin", remote("http://zandrel.test/overlay"),
         remote("https://zandrel.test/dashboard"), false},
        {"opaque origins equal nothing", remote("about:blank"), remote("about:blank"), false},
        {"a view with no address yet", remote("https://zandrel.test/overlay"), remote(nullptr),
         false},
        {"a popup joins nobody by this rule", popup("https://zandrel.test/x"),
         remote("https://zandrel.test/dashboard"), false},
        {"a popup's process is handed to nobody", remote("https://zandrel.test/overlay"),
         popup("https://zandrel.test/dashboard"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_share_process(c.page, c.other), c.shares) << c.what;
    }
}

}  // namespace
