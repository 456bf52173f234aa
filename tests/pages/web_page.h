#pragma once
// A local page in a real WebKitGTK view under the test's X server: load it with a browser
// language, run expressions in it, and press real keys and buttons on it. The view's context
// serves the local scheme from the program's embedded assets, as the program's back end does.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/core/backend.h"
#include "shell/gtk/ipc_protocol.h"
#include "shell/gtk/local_scheme.h"
#include "zandrel_assets.h"

namespace pages {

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

// Iterates the main loop until done() holds; after the guard's seconds the wait ends and
// gives false. It polls, so a condition that no event announces (a transition) is seen too.
template <class Done>
bool spin_until(Done done, int guard_seconds = 60) {
    const gint64 deadline = g_get_monotonic_time() + gint64{guard_seconds} * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// The address of an embedded asset on the local origin ("/bar.html": app://localhost/bar.html).
inline std::string local_uri(std::string_view key) {
    return shell::local_url(key).href();
}

// One web view in a window of its own with its own web context (navigator.language is fixed
// when the context's web process starts).
class Page {
  public:
    Page(const std::string& language, const std::string& uri,
         const std::vector<std::string>& start_scripts = {}, int width = 1440, int height = 28) {
        context_.reset(webkit_web_context_new());
        scheme_.set_source(
            [assets = zandrel_assets()](std::string_view key) { return assets.get(key); });
        scheme_.register_on(context_.get());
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
        gtk_window_set_default_size(GTK_WINDOW(window_.get()), width, height);
        gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Page*>(self)->loads_;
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
        if (!spin_until([this] { return loads_ > 0; })) ADD_FAILURE() << "page did not load";
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Runs an expression in the page; its value comes back through JSON. The reply may come
    // after the guard gave up: it then lands in the shared state, never in this frame.
    json eval(const std::string& expression) {
        struct Reply {
            bool done = false;
            std::string text;
            std::string error;
        };
        auto reply = std::make_shared<Reply>();
        const std::string script = "JSON.stringify((() => { return " + expression + "; })())";
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Reply>> held(
                    static_cast<std::shared_ptr<Reply>*>(data));
                Reply& r = **held;
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    std::unique_ptr<char, GFree> text(jsc_value_to_string(value));
                    r.text = text.get();
                    g_object_unref(value);
                } else {
                    r.error = error ? error->message : "no value";
                    g_clear_error(&error);
                }
                r.done = true;
            },
            new std::shared_ptr<Reply>(reply));
        if (!spin_until([&] { return reply->done; })) {
            ADD_FAILURE() << expression << ": no reply";
            return json();
        }
        if (!reply->error.empty()) {
            ADD_FAILURE() << expression << ": " << reply->error;
            return json();
        }
        return json::parse(reply->text, nullptr, false);
    }

    // Spins until the expression gives true; false after the guard.
    bool wait_for(const std::string& expression, int guard_seconds = 20) {
        return spin_until([&] { return eval(expression) == true; }, guard_seconds);
    }

    // A real button press and release at a point of the view.
    void click(double x, double y, guint button = GDK_BUTTON_PRIMARY) {
        GdkDevice* pointer = gdk_seat_get_pointer(seat());
        press_and_release(GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE, pointer, [&](GdkEvent* event) {
            event->button.x = x;
            event->button.y = y;
            event->button.button = button;
        });
    }
    void right_click(double x, double y) { click(x, y, GDK_BUTTON_SECONDARY); }

    // A real key press and release (GDK_KEY_Tab, GDK_KEY_Return, ...) into the focused view.
    void press_key(guint keyval) {
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        guint16 keycode = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              keyval, &keys, &count) &&
            count > 0) {
            keycode = static_cast<guint16>(keys[0].keycode);
        }
        g_free(keys);
        GdkDevice* keyboard = gdk_seat_get_keyboard(seat());
        press_and_release(GDK_KEY_PRESS, GDK_KEY_RELEASE, keyboard, [&](GdkEvent* event) {
            event->key.keyval = keyval;
            event->key.hardware_keycode = keycode;
        });
    }

    int menus() const { return menus_; }
    int loads() const { return loads_; }

  private:
    static GdkSeat* seat() { return gdk_display_get_default_seat(gdk_display_get_default()); }

    // Two events of the view's window from a device, filled by fill, as the server sends them.
    template <class Fill>
    void press_and_release(GdkEventType press, GdkEventType release, GdkDevice* device, Fill fill) {
        GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
        for (GdkEventType type : {press, release}) {
            GdkEvent* event = gdk_event_new(type);
            event->any.window = GDK_WINDOW(g_object_ref(target));
            event->any.send_event = TRUE;
            fill(event);  // the time stays 0, GDK_CURRENT_TIME
            gdk_event_set_device(event, device);
            gtk_widget_event(GTK_WIDGET(view_), event);
            gdk_event_free(event);
        }
    }

    shell::gtk::LocalScheme scheme_;
    std::unique_ptr<WebKitWebContext, GObjectUnref> context_;
    std::unique_ptr<GtkWidget, WidgetDestroy> window_;
    WebKitWebView* view_ = nullptr;  // owned by the window
    int loads_ = 0;
    int menus_ = 0;
};

// Records the page-side invoke calls in window.calls, each answered with null.
inline const std::string kRecordCalls =
    std::string("(window.calls = [], window.") + shell::gtk::ipc::kInvokeFunction +
    " = (...args) => { window.calls.push(args); return Promise.resolve(null); }, true)";

}  // namespace pages
