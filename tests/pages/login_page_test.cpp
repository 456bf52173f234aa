// The sign-in waiting page in WebKitGTK: texts by browser language, the card the fragment
// chooses and its switch without a reload, the buttons' command by mouse and keyboard, the
// missing context menu, and the layout and face its style sheet gives.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "web_page.h"

namespace {

using nlohmann::json;
using pages::Page;
using pages::spin_until;

// The fragment is appended straight to the address, so it must include its "#"; the default 1000 ×
// 760 view is the size the layout numbers below are worked for.
Page login_page(const std::string& language, const std::string& fragment = "", int width = 1000,
                int height = 760) {
    return Page(language, pages::local_uri("/login.html") + fragment, {}, width, height);
}

// Keys are the data-t values plus "title", the same shape kTexts builds, so the whole object is
// compared and any extra or missing key on the page fails the test.
const json kRussian = {
    {"title", "Вход — Zandrel"},
    {"waitingTitle", "Вход в Zandrel"},
    {"waitingText",
     "Мы открыли страницу входа в браузере. Подтвердите вход там, и приложение откроется само."},
    {"waiting", "Ждём подтверждения…"},
    {"again", "Открыть браузер снова"},
    {"note", "Страница не открылась? Нажмите «Открыть браузер снова»."},
    {"expiredTitle", "Вход не подтверждён"},
    {"expiredText", "Время ожидания вышло. Попробуйте ещё раз."},
    {"restart", "Войти через браузер"},
};
const json kEnglish = {
    {"title", "Sign in — Zandrel"},
    {"waitingTitle", "Sign in to Zandrel"},
    {"waitingText",
     "We opened the sign-in page in your browser. Confirm there, and the app opens by itself."},
    {"waiting", "Waiting for confirmation…"},
    {"again", "Open the browser again"},
    {"note", "The page didn’t open? Press “Open the browser again”."},
    {"expiredTitle", "Sign-in wasn’t confirmed"},
    {"expiredText", "The time ran out. Try again."},
    {"restart", "Sign in with the browser"},
};

// The document title and the text of every element that names a key.
const char* kTexts = R"js(Object.assign({title: document.title},
    Object.fromEntries([...document.querySelectorAll("[data-t]")]
        .map((e) => [e.dataset.t, e.textContent]))))js";

// Which cards are displayed.
const char* kCards = R"js(["waiting", "expired"].filter(
    (id) => getComputedStyle(document.getElementById(id)).display !== "none"))js";

// The centre of an element, in view coordinates.
std::pair<double, double> centre(Page& page, const std::string& selector) {
    // The selector is spliced into a single-quoted script string, so it must not contain a single
    // quote.
    const json r = page.eval("(() => { const r = document.querySelector('" + selector +
                             "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + "
                             "r.height / 2]; })()");
    // A missing element gives no two-number array; the failure is recorded but the test goes on,
    // and the click then goes to the view's corner.
    if (!r.is_array() || r.size() != 2) {
        ADD_FAILURE() << "no element " << selector;
        return {0, 0};
    }
    return {r[0].get<double>(), r[1].get<double>()};
}

// Russian is expected for "ru" and "ru-RU" only; "uk-UA" and "de-DE" get English, and the root's
// lang attribute stays "en" whatever language the texts come in.
TEST(LoginPage, TextsFollowTheBrowserLanguage) {
    struct Case {
        const char* language;
        const json* texts;
    };
    for (const Case& c : {Case{"ru", &kRussian}, Case{"ru-RU", &kRussian}, Case{"en-US", &kEnglish},
                          Case{"uk-UA", &kEnglish}, Case{"de-DE", &kEnglish}}) {
        SCOPED_TRACE(c.language);
        Page page = login_page(c.language, "#waiting");
        ASSERT_EQ(page.eval("navigator.language"), c.language);
        EXPECT_EQ(page.eval(kTexts), *c.texts);
        EXPECT_EQ(page.eval("document.documentElement.lang"), "en");
    }
}

// Only the exact fragment "#expired" shows the expired card; a different case, an extra suffix, a
// bare "#" or no fragment all fall back to waiting, and kCards must list exactly one card.
TEST(LoginPage, TheFragmentChoosesTheCard) {
    struct Case {
        const char* fragment;
        const char* shown;
    };
    for (const Case& c :
         {Case{"", "waiting"}, Case{"#waiting", "waiting"}, Case{"#expired", "expired"},
          Case{"#Expired", "waiting"}, Case{"#expired2", "waiting"}, Case{"#", "waiting"}}) {
        SCOPED_TRACE(c.fragment);
        Page page = login_page("en-US", c.fragment);
        EXPECT_EQ(page.eval(kCards), json::array({c.shown}));
    }
}

// The marker is set before any hash change; since it survives and loads() stays at 1, the four
// switches happen inside one document with no navigation.
TEST(LoginPage, AHashChangeSwapsTheCardsWithoutAReload) {
    Page page = login_page("en-US", "#waiting");
    page.eval("(window.marker = 42, true)");
    for (const char* state : {"expired", "waiting", "expired", "waiting"}) {
        SCOPED_TRACE(state);
        page.eval(std::string("(location.hash = '") + state + "', true)");
        // Cards switch after the hash change is handled, not at once, so the test waits for the
        // new card to be visible before reading them.
        ASSERT_TRUE(page.wait_for(std::string("document.getElementById('") + state +
                                  "').checkVisibility()"));
        EXPECT_EQ(page.eval(kCards), json::array({state}));
    }
    EXPECT_EQ(page.eval("window.marker"), 42);
    EXPECT_EQ(page.loads(), 1);
}

// Clicks are sent as pointer events at each element's centre, so a button hidden or covered at
// that spot would not record its command.
TEST(LoginPage, EachPressOfAgainOrRestartInvokesTheCommandOnce) {
    Page page = login_page("en-US", "#waiting");
    page.eval(pages::kRecordCalls);

    // The busy button takes no clicks.
    auto [bx, by] = centre(page, ".busy");
    // The busy button is clicked first; the exact list checked below shows this click recorded
    // nothing.
    page.click(bx, by);
    auto [ax, ay] = centre(page, "#again");
    page.click(ax, ay);
    ASSERT_TRUE(page.wait_for("window.calls.length >= 1"));
    // Waiting for at least one call and then making one more round trip lets a duplicate call
    // arrive before the list is compared exactly.
    page.eval("true");  // one more round trip for a second call to show
    EXPECT_EQ(page.eval("window.calls"), json::array({{"login_start"}}));

    // The restart button exists only on the expired card, so the card is switched and shown before
    // it is clicked.
    page.eval("(location.hash = 'expired', true)");
    ASSERT_TRUE(page.wait_for("document.getElementById('restart').checkVisibility()"));
    auto [rx, ry] = centre(page, "#restart");
    page.click(rx, ry);
    ASSERT_TRUE(page.wait_for("window.calls.length >= 2"));
    page.eval("true");
    EXPECT_EQ(page.eval("window.calls"), json::array({{"login_start"}, {"login_start"}}));
    // Pressing changes nothing by itself: the program sends the page to "#waiting".
    EXPECT_EQ(page.eval(kCards), json::array({"expired"}));
}

// Each card is tested in a fresh page: the first Tab must land on that card's button, skipping the
// busy one, and show the focus ring the style sheet gives.
TEST(LoginPage, TabSkipsTheBusyButtonAndEnterPresses) {
    struct Case {
        const char* fragment;
        const char* reached;
    };
    for (const Case& c : {Case{"#waiting", "again"}, Case{"#expired", "restart"}}) {
        SCOPED_TRACE(c.fragment);
        Page page = login_page("en-US", c.fragment);
        page.eval(pages::kRecordCalls);
        // Elements without an id are recorded by class name, so a focused busy button would appear
        // as its class rather than as the expected id.
        page.eval(R"js((window.focused = [], document.addEventListener("focusin",
            (e) => window.focused.push(e.target.id || e.target.className)), true))js");
        page.press_key(GDK_KEY_Tab);
        ASSERT_TRUE(page.wait_for("window.focused.length >= 1"));
        EXPECT_EQ(page.eval("document.activeElement.id"), c.reached);
        EXPECT_EQ(page.eval("document.activeElement.matches(':focus-visible')"), true);
        EXPECT_EQ(page.eval("getComputedStyle(document.activeElement).outline"),
                  "rgb(50, 137, 255) solid 2px");

        // Return on the focused button must record exactly one login_start, the same as a click.
        page.press_key(GDK_KEY_Return);
        ASSERT_TRUE(page.wait_for("window.calls.length >= 1"));
        page.eval("true");
        EXPECT_EQ(page.eval("window.calls"), json::array({{"login_start"}}));

        // Round the page once more: the busy button never takes the focus.
        for (int i = 0; i < 4; ++i) page.press_key(GDK_KEY_Tab);
        // After four more Tabs, every focus event seen so far must still name the same button, and
        // the busy button's tabIndex must be -1.
        page.eval("true");
        const json focused = page.eval("window.focused");
        ASSERT_TRUE(focused.is_array());
        for (const auto& id : focused) EXPECT_EQ(id, c.reached);
        EXPECT_EQ(page.eval("document.querySelector('.busy').tabIndex"), -1);
    }
}

// Four points are tried: the button, the text, the brand in the header and an empty spot near the
// bottom-left of the 760 px view.
TEST(LoginPage, RightClickOpensNoMenu) {
    // A page without the blocker shows that the click really reaches the engine's menu.
    {
        Page control("en-US", "data:text/html,<body style='height:100vh'>x</body>", {}, 1000, 760);
        control.right_click(100, 10);
        ASSERT_TRUE(spin_until([&] { return control.menus() > 0; }, 20))
            << "a right click never reached the context menu";
    }

    Page page = login_page("en-US", "#waiting");
    page.eval(R"js((window.seen = [], document.addEventListener("contextmenu",
        (e) => window.seen.push(e.defaultPrevented)), true))js");
    const auto [ax, ay] = centre(page, "#again");
    const auto [tx, ty] = centre(page, ".text");
    const auto [hx, hy] = centre(page, ".brand");
    for (auto [x, y] : {std::pair{ax, ay}, {tx, ty}, {hx, hy}, {10.0, 700.0}}) {
        page.right_click(x, y);
    }
    ASSERT_TRUE(
        spin_until([&] { return page.menus() > 0 || page.eval("window.seen.length") == 4; }, 20));
    page.eval("true");
    EXPECT_EQ(page.eval("window.seen"), json::array({true, true, true, true}));
    EXPECT_EQ(page.menus(), 0);
}

// Measuring waits until Geologica and every image have loaded, since a fallback face or an
// unloaded logo would give other sizes.
TEST(LoginPage, LaysOutLikeTheSignInSite) {
    Page page = login_page("en-US", "#waiting", 1000, 760);
    ASSERT_TRUE(page.wait_for(R"js(document.fonts.status === "loaded" &&
        [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Geologica" &&
                                        f.status === "loaded"))js"))
        << page.eval("[...document.fonts].map((f) => [f.family, f.status])");
    ASSERT_TRUE(page.wait_for("[...document.images].every((i) => i.complete)"));

    const json layout = page.eval(R"js((() => {
        const box = (selector) => {
            const r = document.querySelector(selector).getBoundingClientRect();
            return [r.left, r.top, r.width, r.height];
        };
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        const card = style(".card");
        return {
            header: box(".header"),
            headerRadius: style(".header").borderTopLeftRadius,
            brand: box(".brand"),
            brandLogo: box(".brand img"),
            logoBox: box(".logo-box"),
            logoIn: box(".logo-in"),
            card: box(".card"),
            cardRadius: card.borderTopLeftRadius,
            cardPadding: [card.paddingTop, card.paddingRight, card.paddingBottom, card.paddingLeft],
            cardBackground: card.backgroundColor,
            cardOverflow: card.overflow,
            glow: box(".glow"),
            primary: style(".busy").backgroundColor,
            busyOpacity: style(".busy").opacity,
            busyPointer: style(".busy").pointerEvents,
            plain: style("#again").backgroundColor,
            buttonRadius: style("#again").borderTopLeftRadius,
            buttonHeight: box("#again")[3],
            spinner: [style(".spinner").animationName, style(".spinner").animationDuration,
                      style(".spinner").animationIterationCount,
                      style(".spinner").animationTimingFunction],
            spinnerSize: [style(".spinner").width, style(".spinner").height],
            bodyFont: [style("body").fontFamily, style("body").fontWeight, style("body").fontSize],
            bodyBackground: style("body").backgroundColor,
            colorScheme: style(":root").colorScheme,
            logoNatural: document.querySelector(".logo").naturalWidth,
            heading: [style("#waiting h1").fontSize, style("#waiting h1").lineHeight,
                      style("#waiting h1").fontWeight],
            viewHeight: innerHeight,
        };
    })())js");
    ASSERT_TRUE(layout.is_object()) << layout;
    // Header: 20 px down, centred, the window width less 48 px (below 1160 px), 66 px high.
    EXPECT_EQ(layout["header"], json::array({24, 20, 952, 66}));
    EXPECT_EQ(layout["headerRadius"], "20px");
    EXPECT_EQ(layout["brand"][3], 46);
    // Layout keeps 1/64 px.
    EXPECT_NEAR(layout["brandLogo"][2].get<double>(), 38.9, 1.0 / 64);
    EXPECT_NEAR(layout["brandLogo"][3].get<double>(), 38.9, 1.0 / 64);
    // The column is at most 440 px wide, centred; the logo box overlaps the card by 48 px.
    EXPECT_EQ(layout["card"][0], (1000 - 440) / 2);
    EXPECT_EQ(layout["card"][2], 440);
    EXPECT_EQ(layout["logoBox"][3], 130);
    // The card's top must equal the logo box's top plus 130 − 48, so the lower 48 px of the box
    // sit over the card.
    EXPECT_EQ(layout["logoBox"][1].get<double>() + 130 - 48, layout["card"][1].get<double>());
    EXPECT_EQ(layout["logoIn"][2], 104);
    EXPECT_EQ(layout["cardRadius"], "14px");
    EXPECT_EQ(layout["cardPadding"], json::array({"72px", "24px", "24px", "24px"}));
    EXPECT_EQ(layout["cardBackground"], "rgb(26, 26, 30)");
    EXPECT_EQ(layout["cardOverflow"], "hidden");
    EXPECT_EQ(layout["glow"][3], 224);
    EXPECT_EQ(layout["primary"], "rgb(22, 114, 255)");
    EXPECT_EQ(layout["busyOpacity"], "0.6");
    EXPECT_EQ(layout["busyPointer"], "none");
    EXPECT_EQ(layout["plain"], "rgb(36, 36, 42)");
    EXPECT_EQ(layout["buttonRadius"], "10px");
    EXPECT_EQ(layout["buttonHeight"], 56);  // 18 + 20 + 18
    EXPECT_EQ(layout["spinner"], json::array({"spin", "1s", "infinite", "linear"}));
    EXPECT_EQ(layout["spinnerSize"], json::array({"16px", "16px"}));
    EXPECT_EQ(layout["bodyFont"],
              json::array({"Geologica, \"Segoe UI\", system-ui, sans-serif", "300", "14px"}));
    EXPECT_EQ(layout["bodyBackground"], "rgb(13, 14, 17)");
    EXPECT_EQ(layout["colorScheme"], "dark");
    EXPECT_EQ(layout["logoNatural"], 1400);
    EXPECT_EQ(layout["heading"], json::array({"26px", "32px", "500"}));

    // The text is set in Geologica: its advance differs from the fallback faces'.
    const json widths = page.eval(R"js((() => {
        const width = (family) => {
            const probe = document.createElement("span");
            probe.textContent = "Sign in to Zandrel 0123456789";
            probe.style.cssText = "position:absolute;font-size:40px;font-weight:300;font-family:" +
                family;
            document.body.append(probe);
            const w = probe.getBoundingClientRect().width;
            probe.remove();
            return w;
        };
        return {
            page: width(getComputedStyle(document.body).fontFamily),
            geologica: width("Geologica, monospace"),
            fallback: width("'Segoe UI', system-ui, sans-serif"),
        };
    })())js");
    EXPECT_EQ(widths["page"], widths["geologica"]) << widths;
    EXPECT_NE(widths["page"], widths["fallback"]) << widths;
}

// At 1400 the header is capped: 1400 − 48 = 1352 would exceed 1160, so it is 1160 wide and starts
// at (1400 − 1160) / 2 = 120.
TEST(LoginPage, TheHeaderStopsAt1160Pixels) {
    Page page = login_page("en-US", "#waiting", 1400, 760);
    EXPECT_EQ(page.eval(R"js((() => {
        const r = document.querySelector(".header").getBoundingClientRect();
        return [r.left, r.width];
    })())js"),
              json::array({120, 1160}));
}

TEST(LoginPage, TheSpinnerStandsStillForReducedMotion) {
    Page page = login_page("en-US", "#waiting");
    // Reads the rule from the first style sheet instead of emulating the preference: exactly one
    // such media rule, holding only the spinner with no animation.
    const json rule = page.eval(R"js([...document.styleSheets[0].cssRules]
        .filter((r) => r instanceof CSSMediaRule &&
                       r.conditionText === "(prefers-reduced-motion: reduce)")
        .map((r) => [...r.cssRules].map((inner) => [inner.selectorText,
                                                   inner.style.animationName])))js");
    EXPECT_EQ(rule, json::array({json::array({{".spinner", "none"}})})) << rule;
}

}  // namespace
