// The splash page in WebKitGTK, loaded from its data: address in a 300 × 340 view: the checking
// text without a bar, then the status scripts the update flow sends.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/splash.h"
#include "zandrel_assets.h"

namespace {

using nlohmann::json;

// Iterates the main loop until done() holds or the guard's seconds have passed.
template <class Done>
bool iterate_until(Done done, int guard_seconds = 60) {
    const gint64 deadline = g_get_monotonic_time() + gint64{guard_seconds} * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

class SplashView {
  public:
    explicit SplashView(const std::string& address) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 300, 340);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             if (event == WEBKIT_LOAD_FINISHED) {
                                 static_cast<SplashView*>(self)->loaded_ = true;
                             }
                         }),
                         this);
        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, address.c_str());
        EXPECT_TRUE(iterate_until([this] { return loaded_; })) << "the splash page did not load";
    }
    ~SplashView() { gtk_widget_destroy(window_); }
    SplashView(const SplashView&) = delete;
    SplashView& operator=(const SplashView&) = delete;

    // The value of an expression, through JSON; null when it throws.
    json value(const std::string& expression) {
        struct Wait {
            bool done = false;
            std::string text;
        } wait;
        const std::string script = "JSON.stringify((() => { return " + expression + "; })())";
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                GError* error = nullptr;
                if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(
                        WEBKIT_WEB_VIEW(source), result, &error)) {
                    char* text = jsc_value_to_string(v);
                    w->text = text;
                    g_free(text);
                    g_object_unref(v);
                } else {
                    g_clear_error(&error);
                }
                w->done = true;
            },
            &wait);
        if (!iterate_until([&] { return wait.done; })) return json();
        return json::parse(wait.text, nullptr, false);
    }
    // Runs a status script as the shell hands it over: not awaited, its value dropped.
    void run(const std::string& script) { (void)value("(" + script + ", true)"); }

    json state() {
        return value(R"js(({
            status: document.getElementById("status").textContent,
            bar: getComputedStyle(document.getElementById("bar")).visibility,
            fillStyle: document.getElementById("fill").style.width,
            fill: document.getElementById("fill").getBoundingClientRect().width,
        }))js");
    }

  private:
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;  // owned by the window
    bool loaded_ = false;
};

std::string page_address(std::string_view checking) {
    return zandrel::splash_page_address(zandrel::splash_page(zandrel_splash_logo(), checking));
}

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
        EXPECT_EQ(layout["scroll"], 340);
        const auto& img = layout["img"];
        const auto& status = layout["status"];
        const auto& bar = layout["bar"];
        EXPECT_EQ(img[2], 84);
        EXPECT_EQ(img[3], 84);
        EXPECT_EQ(img[0], (300 - 84) / 2);
        EXPECT_EQ(bar[2], 180);
        EXPECT_EQ(bar[3], 4);
        EXPECT_EQ(bar[0], (300 - 180) / 2);
        // 20 px apart, top to bottom, the column centred in the height.
        EXPECT_DOUBLE_EQ(status[1].get<double>(), img[1].get<double>() + 84 + 20);
        EXPECT_DOUBLE_EQ(bar[1].get<double>(),
                         status[1].get<double>() + status[3].get<double>() + 20);
        EXPECT_NEAR(img[1].get<double>() + (bar[1].get<double>() + 4 - img[1].get<double>()) / 2,
                    170, 1);
    }
}

TEST(SplashPage, StatusScriptsShowTheTextAndFillTheBar) {
    SplashView page(page_address("Checking for updates…"));
    page.run(zandrel::splash_status_script("Downloading update…", 0.0));
    EXPECT_EQ(page.state(), json({{"status", "Downloading update…"},
                                  {"bar", "visible"},
                                  {"fillStyle", "0%"},
                                  {"fill", 0}}));

    page.run(zandrel::splash_status_script("Downloading update…", 0.37));
    // 37 % of the 180 px track, once the 0.2 s transition is over.
    ASSERT_TRUE(iterate_until(
        [&] { return std::abs(page.state()["fill"].get<double>() - 66.6) < 0.01; }, 10))
        << page.state();
    EXPECT_EQ(page.state()["fillStyle"], "37%");

    // No progress hides the bar; the fill keeps its width for the next progress.
    page.run(zandrel::splash_status_script("Installing update…", std::nullopt));
    EXPECT_EQ(page.state(), json({{"status", "Installing update…"},
                                  {"bar", "hidden"},
                                  {"fillStyle", "37%"},
                                  {"fill", page.state()["fill"]}}));

    const std::string tricky = R"(a "quoted" \ back\slash <b>not markup</b>)";
    page.run(zandrel::splash_status_script(tricky, 1.0));
    EXPECT_EQ(page.state()["status"], tricky);
    EXPECT_EQ(page.value("document.getElementById('status').children.length"), 0);
    EXPECT_EQ(page.state()["fillStyle"], "100%");
}

TEST(SplashPage, TheScriptIsHarmlessBeforeThePageDefinesShow) {
    SplashView blank("data:text/html,<p>no show here</p>");
    EXPECT_EQ(blank.value("(" + zandrel::splash_status_script("Downloading update…", 0.5) +
                          ") === undefined"),
              true);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "splash_page_test: no display (run it under xvfb-run)\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
