// The splash window and its page: the texts by language, the page made in memory, the window's
// options, the status scripts and the close; and the download-progress rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/splash.h"
#include "app/update.h"
#include "shell/core/platform.h"
#include "sim/sim.h"
#include "zandrel_assets.h"

namespace {

using zandrel::splash_status_script;

// Splits on '\n' and keeps empty pieces: "a\nb" gives {"a","b"}, "a\n" gives {"a",""}, and an
// empty text gives a single empty line. On the last piece end is npos, so end - at is huge and
// substr just takes the rest.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (true) {
        auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) return lines;
        at = end + 1;
    }
}

// Each code in the first list expects the same three texts, and each code in the second list, 0
// included, expects the other set. Every text ends in one ellipsis character rather than three
// dots.
TEST(SplashTexts, FollowTheUiLanguageAndEndInOneEllipsis) {
    struct Case {
        std::vector<uint16_t> languages;
        std::string checking, downloading, installing;
    };
    const Case cases[] = {
        {{0x0419, 0x0819, 0x7c19},
         "Проверка обновлений…",
         "Загрузка обновления…",
         "Установка обновления…"},
        {{0x0409, 0x0422, 0x0423, 0x0000},
         "Checking for updates…",
         "Downloading update…",
         "Installing update…"},
    };
    for (const auto& c : cases) {
        for (uint16_t language : c.languages) {
            SCOPED_TRACE(language);
            const auto& t = zandrel::splash_texts(language);
            EXPECT_EQ(t.checking, c.checking);
            EXPECT_EQ(t.downloading, c.downloading);
            EXPECT_EQ(t.installing, c.installing);
        }
    }
}

// The page must be exactly 20 lines. The fixed lines are compared verbatim, the logo line must
// carry the embedded PNG as padded base64, and the script ends by calling show with the starting
// text and a null progress.
TEST(SplashPage, IsTheFixedDocumentAroundTheLogoAndTheCheckingText) {
    const auto logo = zandrel_splash_logo();
    const auto page = zandrel::splash_page(logo, "Checking for updates…");
    auto lines = lines_of(page);
    // On failure only the first 2000 characters are printed, which keeps the message readable when
    // the logo data is long.
    ASSERT_EQ(lines.size(), 20u) << page.substr(0, 2000);
    EXPECT_EQ(lines[0], R"(<!doctype html><html><head><meta charset="utf-8"><style>)");
    EXPECT_EQ(lines[1].substr(0, 13), "html, body { ");
    EXPECT_EQ(lines[3],
              R"(  font: 500 13px "Segoe UI", system-ui, sans-serif; color: rgb(255 255 255); })");
    EXPECT_EQ(lines[7], "</style></head><body>");
    // The logo: padded standard base64 of the embedded PNG, no line breaks.
    const std::string prefix = R"(<img src="data:image/png;base64,)", suffix = R"(" alt="">)";
    ASSERT_TRUE(lines[8].starts_with(prefix) && lines[8].ends_with(suffix));
    auto encoded = lines[8].substr(prefix.size(), lines[8].size() - prefix.size() - suffix.size());
    // Standard padded base64 always has a length that is a multiple of 4.
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto decoded = shell::base64_decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), logo.begin(), logo.end()));
    EXPECT_EQ(lines[9], R"(<div id="status"></div>)");
    EXPECT_EQ(lines[10], R"(<div id="bar"><div id="fill"></div></div>)");
    EXPECT_EQ(lines[12], "function show(text, progress) {");
    // The four body lines of show() are only checked for indentation; their content is not pinned.
    for (int i = 13; i <= 16; ++i) EXPECT_TRUE(lines[i].starts_with("  ")) << lines[i];
    EXPECT_EQ(lines[17], "}");
    EXPECT_EQ(lines[18], R"(show("Checking for updates…", null);)");
    EXPECT_EQ(lines[19], "</script></body></html>");

    // The initial text goes in as a JSON string.
    auto quoted = lines_of(zandrel::splash_page(logo, "a \"b\" \\ c\n"));
    EXPECT_EQ(quoted[18], R"(show("a \"b\" \\ c\n", null);)");
}

// Progress is written with three decimals, or as null when absent. The leading "window.show &&"
// makes the script do nothing when the page has not defined show yet.
TEST(SplashStatusScript, WritesProgressWithThreeDecimalsOrNull) {
    struct Case {
        std::optional<double> progress;
        const char* number;
    };
    // 0.37 becomes "0.370" and 0.01 becomes "0.010"; exactly three digits after the point every
    // time.
    for (auto c : {Case{0.0, "0.000"}, Case{0.37, "0.370"}, Case{1.0, "1.000"}, Case{0.01, "0.010"},
                   Case{std::nullopt, "null"}}) {
        EXPECT_EQ(splash_status_script("Downloading update…", c.progress),
                  std::string("window.show && show(\"Downloading update…\", ") + c.number + ")");
    }
    EXPECT_EQ(splash_status_script(R"(say "hi" \ bye)", 0.5),
              R"(window.show && show("say \"hi\" \\ bye", 0.500))");
}

// on_chunk returns a fraction only when the whole percent received rises. With a total of 200: 1
// byte is 0.5 %, so nothing is sent; 2 bytes is 1 %, so 0.01 is sent; 200 bytes is 1.0. With no
// total, or a total of 0, nothing is ever sent.
TEST(DownloadProgress, SendsEachNewWholePercentOnly) {
    struct Case {
        const char* name;
        std::optional<uint64_t> total;
        std::vector<uint64_t> chunks;
        std::vector<std::optional<double>> sent;  // per chunk
    };
    std::vector<Case> cases = {
        {"200 as 1, 1, 198", 200, {1, 1, 198}, {std::nullopt, 0.01, 1.0}},
        {"1,000 as 5, 5, 990", 1000, {5, 5, 990}, {std::nullopt, 0.01, 1.0}},
        {"no total", std::nullopt, {100, 100}, {std::nullopt, std::nullopt}},
        {"a total of 0", 0, {100, 100}, {std::nullopt, std::nullopt}},
    };
    Case singles{"200 single bytes", 200, std::vector<uint64_t>(200, 1), {}};
    for (int i = 1; i <= 200; ++i) {
        // Odd byte counts fall halfway through a percent and send nothing; an even count i sends
        // i/2 percent, so i = 2 sends 0.01 and i = 200 sends 1.0.
        singles.sent.push_back(i % 2 ? std::nullopt : std::optional<double>((i / 2) / 100.0));
    }
    cases.push_back(singles);
    for (const auto& c : cases) {
        zandrel::DownloadProgress progress;
        std::vector<std::optional<double>> sent;
        for (auto chunk : c.chunks) sent.push_back(progress.on_chunk(chunk, c.total));
        EXPECT_EQ(sent, c.sent) << c.name;
    }
    // The 200 single bytes: 100 calls in rising order, ending at 1.
    zandrel::DownloadProgress progress;
    std::vector<double> calls;
    for (int i = 0; i < 200; ++i) {
        if (auto f = progress.on_chunk(1, 200)) calls.push_back(*f);
    }
    ASSERT_EQ(calls.size(), 100u);
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    EXPECT_EQ(calls.back(), 1.0);
}

class SplashWindowTest : public ::testing::Test {
  protected:
    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
};

// For each language the splash is built hidden, undecorated, centred and fixed at 300 by 340,
// holding only its own web view. It loads the data address of the page made with that language's
// checking text.
TEST_F(SplashWindowTest, IsMadeHiddenUndecoratedCentredAndFixedOnItsPage) {
    for (uint16_t language : {0x0409, 0x0419}) {
        // The setup callback sets the simulated UI language, and create_splash_window picks its
        // texts by it, as the expected address below shows.
        auto q = sim::make_program([&](sim::SimBackend& s) { s.language = language; });
        ASSERT_TRUE(zandrel::create_splash_window(q.app));
        const auto& window = q.sim->windows.at("splash");
        EXPECT_EQ(window.options.title, "Zandrel");
        EXPECT_EQ(window.options.inner_size->width, 300);
        EXPECT_EQ(window.options.inner_size->height, 340);
        EXPECT_FALSE(window.options.resizable);
        EXPECT_FALSE(window.options.visible);
        EXPECT_FALSE(window.options.decorations);
        EXPECT_TRUE(window.options.centered);
        EXPECT_FALSE(window.options.always_on_top);
        EXPECT_FALSE(window.options.skip_taskbar);
        EXPECT_EQ(window.webviews, std::vector<std::string>{"splash"});
        EXPECT_FALSE(window.visible);

        const auto& texts = zandrel::splash_texts(language);
        EXPECT_EQ(q.sim->webviews.at("splash").url,
                  zandrel::splash_page_address(
                      zandrel::splash_page(zandrel_splash_logo(), texts.checking)));
        EXPECT_TRUE(q.sim->webviews.at("splash").url.starts_with("data:text/html;base64,"));
    }
    // A second splash window is refused by its label.
    ASSERT_TRUE(zandrel::create_splash_window(app));
    EXPECT_FALSE(zandrel::create_splash_window(app));
}

// With no splash window, status updates and close do nothing and build no window. With one, the
// scripts arrive in call order, the status updates leave the window hidden, and close destroys it
// once.
TEST_F(SplashWindowTest, StatusAndCloseReachTheWindowOrNothing) {
    zandrel::show_splash_status(app, "Downloading update…", 0.0);
    zandrel::close_splash(app);
    sim.pump();
    EXPECT_TRUE(sim.windows.empty());

    ASSERT_TRUE(zandrel::create_splash_window(app));
    zandrel::show_splash_status(app, "Downloading update…", 0.0);
    zandrel::show_splash_status(app, "Installing update…", std::nullopt);
    sim.pump();
    EXPECT_EQ(sim.scripts("splash"),
              (std::vector<std::string>{R"(window.show && show("Downloading update…", 0.000))",
                                        R"(window.show && show("Installing update…", null))"}));
    EXPECT_FALSE(sim.windows.at("splash").visible);
    zandrel::close_splash(app);
    sim.pump();
    EXPECT_FALSE(sim.windows.contains("splash"));
    // Exactly one destroy, so close does not act twice on the same window.
    EXPECT_EQ(std::count(sim.log.begin(), sim.log.end(), "destroy splash"), 1);
}

}  // namespace
