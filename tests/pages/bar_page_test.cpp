// The title-bar page in WebKitGTK: texts by browser language, the maximize state, the buttons'
// commands, the layout the style sheet gives and the missing context menu; and the site web
// view's start scripts in the same engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/site_views.h"
#include "web_page.h"

namespace {

using nlohmann::json;
using pages::Page;
using pages::spin_until;

// Every bar test goes through this builder, so the language given here is what the page sees as
// navigator.language, and the first test asserts that before checking any text.
Page bar_page(const std::string& language) {
    return Page(language, pages::local_uri("/bar.html"));
}

// One string per text the bar shows; maximize and restore both belong to the fourth button, and
// labels() picks one of them by state.
struct Texts {
    std::string back, forward, minimize, maximize, restore, close;
};
// The language test expects these for "ru" and "ru-RU" only; every other language it tries, "uk"
// and "be" included, must get kEnglish.
const Texts kRussian{"Назад", "Вперёд", "Свернуть", "Развернуть", "Восстановить", "Закрыть"};
const Texts kEnglish{"Back", "Forward", "Minimize", "Maximize", "Restore", "Close"};

// title and aria-label of each button, and whether each maximize icon is displayed.
const char* kState = R"js(({
    labels: ["back", "forward", "minimize", "maximize", "close"].map((id) => {
        const b = document.getElementById(id);
        return [b.title, b.getAttribute("aria-label")];
    }),
    maximizeShown: getComputedStyle(document.getElementById("icon-maximize")).display !== "none",
    restoreShown: getComputedStyle(document.getElementById("icon-restore")).display !== "none",
}))js";

// Builds the expected labels in the same button order as kState's id list, each entry [title,
// aria-label] with both equal; for example labels(kEnglish, true)[3] is ["Restore", "Restore"],
// while unmaximized it is ["Maximize", "Maximize"].
json labels(const Texts& t, bool maximized) {
    const std::string& m = maximized ? t.restore : t.maximize;
    return json::array({{t.back, t.back},
                        {t.forward, t.forward},
                        {t.minimize, t.minimize},
                        {m, m},
                        {t.close, t.close}});
}

// Each language is checked three times, before, during and after maximizing, so the test fails
// both if the switch never happens and if it does not switch back to the first texts and icon.
TEST(BarPage, TextsFollowTheBrowserLanguageAndTheMaximizedState) {
    struct Case {
        const char* language;
        const Texts* texts;
    };
    for (const Case& c : {Case{"ru", &kRussian}, Case{"ru-RU", &kRussian}, Case{"en-US", &kEnglish},
                          Case{"uk", &kEnglish}, Case{"be", &kEnglish}}) {
        // Five cases run in one test, so the trace tags each failure with the language that caused
        // it.
        SCOPED_TRACE(c.language);
        Page page = bar_page(c.language);
        // ASSERT rather than EXPECT: if the engine reports another language, every text check
        // below would compare against the wrong table.
        ASSERT_EQ(page.eval("navigator.language"), c.language);

        json state = page.eval(kState);
        EXPECT_EQ(state["labels"], labels(*c.texts, false));
        EXPECT_TRUE(state["maximizeShown"]);
        EXPECT_FALSE(state["restoreShown"]);

        page.eval("window.setMaximized(true)");
        state = page.eval(kState);
        EXPECT_EQ(state["labels"], labels(*c.texts, true));
        EXPECT_FALSE(state["maximizeShown"]);
        EXPECT_TRUE(state["restoreShown"]);

        page.eval("window.setMaximized(false)");
        state = page.eval(kState);
        EXPECT_EQ(state["labels"], labels(*c.texts, false));
        EXPECT_TRUE(state["maximizeShown"]);
        EXPECT_FALSE(state["restoreShown"]);
    }
}

// kRecordCalls must run before the clicks so each command lands in window.calls; the comma
// expression clicks all five buttons and then returns that list, in click order, and each expected
// entry holds the command name with nothing after it.
TEST(BarPage, ButtonsInvokeTheirCommandsByNameAlone) {
    Page page = bar_page("en-US");
    page.eval(pages::kRecordCalls);
    const json calls = page.eval(R"js((["back", "forward", "minimize", "maximize", "close"]
        .forEach((id) => document.getElementById(id).click()), window.calls))js");
    EXPECT_EQ(calls, json::array({{"go_back"},
                                  {"go_forward"},
                                  {"plugin:window|minimize"},
                                  {"plugin:window|toggle_maximize"},
                                  {"plugin:window|close"}}));
}

TEST(BarPage, LaysOutAsADragRegionWithTwoButtonGroups) {
    Page page = bar_page("en-US");
    const json layout = page.eval(R"js((() => {
        const box = (id) => {
            const r = document.getElementById(id).getBoundingClientRect();
            return [r.left, r.top, r.width, r.height];
        };
        const bar = document.querySelector(".bar");
        return {
            drag: bar.hasAttribute("data-shell-drag-region"),
            background: getComputedStyle(document.body).backgroundColor,
            boxes: ["back", "forward", "minimize", "maximize", "close"].map(box),
            width: innerWidth,
            types: [...document.querySelectorAll("button")].map((b) => b.type),
            hiddenIcons: [...document.querySelectorAll("svg")].every(
                (s) => s.getAttribute("aria-hidden") === "true"),
        };
    })())js");
    EXPECT_TRUE(layout["drag"]);
    EXPECT_EQ(layout["background"], "rgb(18, 18, 20)");
    EXPECT_EQ(layout["types"], json::array({"button", "button", "button", "button", "button"}));
    EXPECT_TRUE(layout["hiddenIcons"]);
    // The window buttons are placed from the right edge, so their boxes are checked against the
    // measured width; with a width of 1000 they start at 862, 908 and 954, while the navigation
    // ones start at 8 and 8 + 32 + 2 = 42.
    const double w = layout["width"];
    // Navigation: 8px in, 32px buttons 2px apart; window buttons 46px flush right.
    EXPECT_EQ(layout["boxes"], json::array({{8, 0, 32, 28},
                                            {42, 0, 32, 28},
                                            {w - 138, 0, 46, 28},
                                            {w - 92, 0, 46, 28},
                                            {w - 46, 0, 46, 28}}));
}

TEST(BarPage, RightClickOpensNoMenu) {
    // A page without the blocker shows that the click really reaches the engine's menu.
    {
        // The control page lives in its own block, so it is gone before the bar page is built and
        // its menus cannot be counted there.
        Page control("en-US", "data:text/html,<body style='height:100vh'>x</body>");
        control.right_click(100, 10);
        ASSERT_TRUE(spin_until([&] { return control.menus() > 0; }, 20))
            << "a right click never reached the context menu";
    }

    Page page = bar_page("en-US");
    // Records defaultPrevented for every contextmenu event that reaches the document; the
    // expression ends in true so eval returns a plain value rather than the array.
    page.eval(R"js((window.seen = [], document.addEventListener("contextmenu",
        (e) => window.seen.push(e.defaultPrevented)), true))js");
    for (double x : {200.0, 16.0, 1400.0}) page.right_click(x, 10);  // bar, back, close
    // The wait ends early on the first menu, which is a failure, or once all three events are
    // seen.
    ASSERT_TRUE(
        spin_until([&] { return page.menus() > 0 || page.eval("window.seen.length") == 3; }, 20));
    page.eval("true");  // one more round trip: a menu request would have arrived by now
    EXPECT_EQ(page.eval("window.seen"), json::array({true, true, true}));
    EXPECT_EQ(page.menus(), 0);
}

// The two start scripts are passed as the page's third argument, so they run in a plain data: page
// without the bar's own code.
TEST(SiteStartScripts, MenuOnlyOverEditableFieldsOrSelectedText) {
    const std::string body =
        "<p id=plain>plain text</p><input id=input><textarea id=area></textarea>"
        "<div contenteditable id=editable><b id=inside>inner</b></div>"
        "<div contenteditable=false id=off>off</div>"
        "<div contenteditable=true><span contenteditable=false id=nested>nested</span></div>";
    // dispatchEvent returns false when a cancelable event is prevented, so each value is true
    // where the blocker lets the menu through: plain text, the "off" element and the document root
    // are blocked, while the span marked contenteditable=false inside an editable div is still
    // allowed.
    Page page("en-US", "data:text/html," + body,
              {zandrel::kContextMenuBlocker, zandrel::kScrollbarStyle});
    // true: the engine's menu may open.
    const json allowed = page.eval(R"js((() => {
        const menu = (el) => el.dispatchEvent(new MouseEvent("contextmenu",
            {bubbles: true, cancelable: true}));
        const ids = ["plain", "input", "area", "editable", "inside", "off", "nested"];
        const out = Object.fromEntries(ids.map((id) => [id, menu(document.getElementById(id))]));
        out.document = menu(document.documentElement);
        getSelection().selectAllChildren(document.getElementById("plain"));
        out.selected = menu(document.getElementById("plain"));
        return out;
    })())js");
    EXPECT_EQ(allowed, json({{"plain", false},
                             {"input", true},
                             {"area", true},
                             {"editable", true},
                             {"inside", true},
                             {"off", false},
                             {"nested", true},
                             {"document", false},
                             {"selected", true}}));

    // Joins the text of every style element in the head, where the scrollbar start script is
    // expected to put its rules, and looks for two of them verbatim.
    const json style = page.eval(R"js([...document.head.querySelectorAll("style")]
        .map((s) => s.textContent).join(""))js");
    ASSERT_TRUE(style.is_string());
    EXPECT_NE(style.get<std::string>().find("*::-webkit-scrollbar { width: 8px; height: 8px; }"),
              std::string::npos)
        << style;
    EXPECT_NE(style.get<std::string>().find("background-color: rgb(120 120 130 / 0.3);"),
              std::string::npos);
}

}  // namespace
