// The splash page in WebKitGTK, loaded from its data: address in a 300 × 340 view: the checking
// text without a bar, then the status scripts the update flow sends.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/splash.h"
#include "web_page.h"
#include "zandrel_assets.h"

namespace {

using nlohmann::json;

// The splash page at its data: address in a 300 × 340 view; status scripts run as the shell
// hands them over (not awaited, their value dropped).
class SplashView : public pages::Page {
  public:
    // Always en-US, 300 × 340 and without start scripts; the address is either the splash page's
    // data: address or any other page.
    explicit SplashView(const std::string& address) : Page("en-US", address, {}, 300, 340) {}
    json value(const std::string& expression) { return eval(expression); }
    // The script is wrapped as "(script, true)", so it must be a single expression, and whatever
    // it produces is replaced by true and dropped.
    void run(const std::string& script) { (void)eval("(" + script + ", true)"); }
    // fillStyle is the fill's inline width, empty until a status script sets it, while fill is its
    // rendered width in pixels.
    json state() {
        return eval(R"js(({
            status: document.getElementById("status").textContent,
            bar: getComputedStyle(document.getElementById("bar")).visibility,
            fillStyle: document.getElementById("fill").style.width,
            fill: document.getElementById("fill").getBoundingClientRect().width,
        }))js");
    }
};

// The checking text is built into the page itself, so the first state needs no status script.
std::string page_address(std::string_view checking) {
    return zandrel::splash_page_address(zandrel::splash_page(zandrel_splash_logo(), checking));
}

// For each of the two language ids, the page must show its checking text with the bar hidden and
// no width on the fill yet.
TEST(SplashPage, ShowsTheCheckingTextWithoutABarInAColumn) {
    for (uint16_t language : {0x0409, 0x0419}) {
        const auto& texts = zandrel::splash_texts(language);
        SplashView page(page_address(texts.checking));
        EXPECT_EQ(
            page.state(),
            json({{"status", texts.checking}, {"bar", "hidden"}, {"fillStyle", ""}, {"fill", 0}}));
        const json layout = page.value(R"js((() => {
            const box = (el) => { const r = el.getBoundingClientRect();
                                  return [r.left, r.top, r.width, r.height]; };
            const img = document.querySelector("img");
            return { img: box(img), natural: [img.naturalWidth, img.naturalHeight],
                     status: box(document.getElementById("status")),
                     bar: box(document.getElementById("bar")),
                     background: getComputedStyle(document.body).backgroundColor,
                     color: getComputedStyle(document.body).color,
                     font: [getComputedStyle(document.body).fontSize,
                            getComputedStyle(document.body).fontWeight],
                     size: [innerWidth, innerHeight], scroll: document.body.scrollHeight };
        })())js");
        EXPECT_EQ(layout["natural"], json::array({256, 256}));
        EXPECT_EQ(layout["size"], json::array({300, 340}));
        EXPECT_EQ(layout["background"], "rgb(26, 26, 30)");
        EXPECT_EQ(layout["color"], "rgb(255, 255, 255)");
        EXPECT_EQ(layout["font"], json::array({"13px", "500"}));
        // A scroll height equal to the 340 px view means the column does not overflow.
        EXPECT_EQ(layout["scroll"], 340);
        const auto& img = layout["img"];
        const auto& status = layout["status"];
        const auto& bar = layout["bar"];
        EXPECT_EQ(img[2], 84);
        EXPECT_EQ(img[3], 84);
        // (300 − 84) / 2 = 108; the bar's (300 − 180) / 2 = 60.
        EXPECT_EQ(img[0], (300 - 84) / 2);
        EXPECT_EQ(bar[2], 180);
        EXPECT_EQ(bar[3], 4);
        EXPECT_EQ(bar[0], (300 - 180) / 2);
        // 20 px apart, top to bottom, the column centred in the height.
        EXPECT_DOUBLE_EQ(status[1].get<double>(), img[1].get<double>() + 84 + 20);
        EXPECT_DOUBLE_EQ(bar[1].get<double>(),
                         status[1].get<double>() + status[3].get<double>() + 20);
        // The column's middle, from the image's top to the bar's bottom, must be within 1 px of
        // 170, half of 340.
        EXPECT_NEAR(img[1].get<double>() + (bar[1].get<double>() + 4 - img[1].get<double>()) / 2,
                    170, 1);
    }
}

TEST(SplashPage, StatusScriptsShowTheTextAndFillTheBar) {
    SplashView page(page_address("Checking for updates…"));
    // A progress of 0.0 already shows the bar, with the width set to "0%".
    page.run(zandrel::splash_status_script("Downloading update…", 0.0));
    EXPECT_EQ(page.state(), json({{"status", "Downloading update…"},
                                  {"bar", "visible"},
                                  {"fillStyle", "0%"},
                                  {"fill", 0}}));

    page.run(zandrel::splash_status_script("Downloading update…", 0.37));
    // 37 % of the 180 px track, once the 0.2 s transition is over.
    ASSERT_TRUE(pages::spin_until(
        [&] { return std::abs(page.state()["fill"].get<double>() - 66.6) < 0.01; }, 10))
        << page.state();
    EXPECT_EQ(page.state()["fillStyle"], "37%");

    // No progress hides the bar; the fill keeps its width for the next progress.
    page.run(zandrel::splash_status_script("Installing update…", std::nullopt));
    // The expected fill is the width read on the page, since only the style keeping "37%" is
    // pinned here.
    EXPECT_EQ(page.state(), json({{"status", "Installing update…"},
                                  {"bar", "hidden"},
                                  {"fillStyle", "37%"},
                                  {"fill", page.state()["fill"]}}));

    // Quotes, backslashes and markup must come through as plain text: the status shows the string
    // verbatim and gains no child elements.
    const std::string tricky = R"(a "quoted" \ back\slash <b>not markup</b>)";
    page.run(zandrel::splash_status_script(tricky, 1.0));
    EXPECT_EQ(page.state()["status"], tricky);
    EXPECT_EQ(page.value("document.getElementById('status').children.length"), 0);
    EXPECT_EQ(page.state()["fillStyle"], "100%");
}

// On a page that lacks the splash page's own code, the status script is expected to evaluate to
// undefined, so the comparison is true.
TEST(SplashPage, TheScriptIsHarmlessBeforeThePageDefinesShow) {
    SplashView blank("data:text/html,<p>no show here</p>");
    EXPECT_EQ(blank.value("(" + zandrel::splash_status_script("Downloading update…", 0.5) +
                          ") === undefined"),
              true);
}

}  // namespace
