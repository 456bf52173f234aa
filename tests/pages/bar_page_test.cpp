// The title-bar page in WebKitGTK: texts by browser language, the maximize state, the buttons'
// commands, the layout the style sheet gives and the missing context menu; and the site web
// view's start scripts in the same engine.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/site_views.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct WidgetDestroy {
    void operator()(GtkWidget* w) const { gtk_widget_destroy(w); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

// Spins the main loop until done() holds; a hang guard ends the wait and fails the test.
template <class Done>
bool spin_until(Done done, guint guard_seconds = 60) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        guard_seconds,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(guard);
    return !expired;
}

// One web view in a window of its own with its own web context (navigator.language is fixed
// when the context's web process starts).
class Page {
  public:
    Page(const std::string& language, const std::string& uri,
         const std::vector<std::string>& start_scripts = {}) {
        context_.reset(webkit_web_context_new());
        const char* languages[] = {language.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(context_.get(), languages);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_.get()));
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
        for (const auto& source : start_scripts) {
            WebKitUserScript* script = webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        window_.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_default_size(GTK_WINDOW(window_.get()), 1440, 28);
        gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED)
                                 static_cast<Page*>(self)->loaded_ = true;
                         }),
                         this);
        g_signal_connect(view_, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult*, gpointer self) -> gboolean {
                             ++static_cast<Page*>(self)->menus_;
                             return TRUE;  // counted, never shown
                         }),
                         this);
        gtk_widget_show_all(window_.get());
        webkit_web_view_load_uri(view_, uri.c_str());
        if (!spin_until([this] { return loaded_; })) ADD_FAILURE() << "page did not load";
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    static Page bar(const std::string& language) {
        std::unique_ptr<char, GFree> uri(g_filename_to_uri(ZANDREL_BAR_HTML, nullptr, nullptr));
        return Page(language, uri.get());
    }

    // Runs an expression in the page; its value comes back through JSON.
    json eval(const std::string& expression) {
        struct Wait {
            bool done = false;
            std::string text;
            std::string error;
        } wait;
        const std::string script = "JSON.stringify((() => { return " + expression + "; })())";
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    std::unique_ptr<char, GFree> text(jsc_value_to_string(value));
                    w->text = text.get();
                    g_object_unref(value);
                } else {
                    w->error = error ? error->message : "no value";
                    g_clear_error(&error);
                }
                w->done = true;
            },
            &wait);
        if (!spin_until([&] { return wait.done; })) return json();
        if (!wait.error.empty()) {
            ADD_FAILURE() << expression << ": " << wait.error;
            return json();
        }
        return json::parse(wait.text, nullptr, false);
    }

    // A real right-button press and release at a point of the view.
    void right_click(double x, double y) {
        GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(target));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.button = GDK_BUTTON_SECONDARY;
            gdk_event_set_device(event, pointer);
            gtk_widget_event(GTK_WIDGET(view_), event);
            gdk_event_free(event);
        }
    }

    int menus() const { return menus_; }

  private:
    std::unique_ptr<WebKitWebContext, GObjectUnref> context_;
    std::unique_ptr<GtkWidget, WidgetDestroy> window_;
    WebKitWebView* view_ = nullptr;  // owned by the window
    bool loaded_ = false;
    int menus_ = 0;
};

struct Texts {
    std::string back, forward, minimize, maximize, restore, close;
};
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

json labels(const Texts& t, bool maximized) {
    const std::string& m = maximized ? t.restore : t.maximize;
    return json::array({{t.back, t.back},
                        {t.forward, t.forward},
                        {t.minimize, t.minimize},
                        {m, m},
                        {t.close, t.close}});
}

TEST(BarPage, TextsFollowTheBrowserLanguageAndTheMaximizedState) {
    struct Case {
        const char* language;
        const Texts* texts;
    };
    for (const Case& c : {Case{"ru", &kRussian}, Case{"ru-RU", &kRussian}, Case{"en-US", &kEnglish},
                          Case{"uk", &kEnglish}, Case{"be", &kEnglish}}) {
        SCOPED_TRACE(c.language);
        Page page = Page::bar(c.language);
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

TEST(BarPage, ButtonsInvokeTheirCommandsByNameAlone) {
    Page page = Page::bar("en-US");
    page.eval(R"js((window.calls = [], window.__shell_invoke = (...args) => {
        window.calls.push(args);
        return Promise.resolve(null);
    }, true))js");
    const json calls = page.eval(R"js((["back", "forward", "minimize", "maximize", "close"]
        .forEach((id) => document.getElementById(id).click()), window.calls))js");
    EXPECT_EQ(calls, json::array({{"go_back"},
                                  {"go_forward"},
                                  {"plugin:window|minimize"},
                                  {"plugin:window|toggle_maximize"},
                                  {"plugin:window|close"}}));
}

TEST(BarPage, LaysOutAsADragRegionWithTwoButtonGroups) {
    Page page = Page::bar("en-US");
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
        Page control("en-US", "data:text/html,<body style='height:100vh'>x</body>");
        control.right_click(100, 10);
        ASSERT_TRUE(spin_until([&] { return control.menus() > 0; }, 20))
            << "a right click never reached the context menu";
    }

    Page page = Page::bar("en-US");
    page.eval(R"js((window.seen = [], document.addEventListener("contextmenu",
        (e) => window.seen.push(e.defaultPrevented)), true))js");
    for (double x : {200.0, 16.0, 1400.0}) page.right_click(x, 10);  // bar, back, close
    ASSERT_TRUE(
        spin_until([&] { return page.menus() > 0 || page.eval("window.seen.length") == 3; }, 20));
    page.eval("true");  // one more round trip: a menu request would have arrived by now
    EXPECT_EQ(page.eval("window.seen"), json::array({true, true, true}));
    EXPECT_EQ(page.menus(), 0);
}

TEST(SiteStartScripts, MenuOnlyOverEditableFieldsOrSelectedText) {
    const std::string body =
        "<p id=plain>plain text</p><input id=input><textarea id=area></textarea>"
        "<div contenteditable id=editable><b id=inside>inner</b></div>"
        "<div contenteditable=false id=off>off</div>"
        "<div contenteditable=true><span contenteditable=false id=nested>nested</span></div>";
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

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bar_page_test: no display (run it under xvfb-run)\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
