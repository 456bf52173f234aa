// The floor the client is compared against: the client's three web views in a bare GTK program
// with WebKitGTK's defaults and nothing else. A 1440x900 window holds a 28 px bar over the page;
// a second window, never shown, holds the hidden view (the client's overlay before a game shows).
//
//   bare_webviews [--bar URL] [--page URL] [--hidden URL] [--no-gl VIEW,...]
//
// --no-gl names the views (bar, page, hidden) that never use GL compositing, as the client's
// static pages do; the others keep WebKit's default policy.
//
// Prints "loaded N MS" (milliseconds from the start of main) once every view has finished
// loading, then runs until SIGTERM so that its memory and idle cost can be measured.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

struct Run {
    std::chrono::steady_clock::time_point start;
    int views = 0;
    int loaded = 0;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* run = static_cast<Run*>(data);
    if (event != WEBKIT_LOAD_FINISHED || ++run->loaded != run->views) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - run->start)
                        .count();
    std::printf("loaded %d %lld\n", run->views, static_cast<long long>(ms));
    std::fflush(stdout);
}

GtkWidget* view(Run& run, const char* url, bool gl) {
    GtkWidget* widget = webkit_web_view_new();
    if (!gl) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), &run);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(widget), url);
    ++run.views;
    return widget;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: bare_webviews [--bar URL] [--page URL] [--hidden URL] [--no-gl VIEW,...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Run run{std::chrono::steady_clock::now()};
    const char *bar = nullptr, *page = nullptr, *hidden = nullptr;
    std::string no_gl;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        const std::string flag = argv[i];
        if (flag == "--bar") {
            bar = argv[i + 1];
        } else if (flag == "--page") {
            page = argv[i + 1];
        } else if (flag == "--hidden") {
            hidden = argv[i + 1];
        } else if (flag == "--no-gl") {
            no_gl = "," + std::string(argv[i + 1]) + ",";
        } else {
            return usage();
        }
    }
    if (!bar && !page && !hidden) return usage();
    auto gl = [&](const char* name) {
        return no_gl.find("," + std::string(name) + ",") == std::string::npos;
    };
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare webviews");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    if (bar) {
        GtkWidget* strip = view(run, bar, gl("bar"));
        gtk_widget_set_size_request(strip, -1, 28);
        gtk_box_pack_start(GTK_BOX(box), strip, FALSE, FALSE, 0);
    }
    if (page) gtk_box_pack_start(GTK_BOX(box), view(run, page, gl("page")), TRUE, TRUE, 0);

    GtkWidget* unseen = nullptr;
    if (hidden) {
        unseen = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_default_size(GTK_WINDOW(unseen), 800, 600);
        gtk_container_add(GTK_CONTAINER(unseen), view(run, hidden, gl("hidden")));
        gtk_widget_realize(unseen);
    }

    g_unix_signal_add(
        SIGTERM,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_widget_show_all(window);
    if (unseen) {
        // Its children are marked visible; the window itself is never mapped.
        gtk_widget_show(gtk_bin_get_child(GTK_BIN(unseen)));
    }
    gtk_main();
    return 0;
}
