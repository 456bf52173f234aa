// The floor the shell is compared against: a bare GTK window with N WebKitGTK views side by
// side, each loading the same address, nothing else.
//
//   bare_webviews N URL
//
// Prints "loaded N MS" (milliseconds from the start of main) once every view has finished
// loading, then runs until SIGTERM so that its memory can be measured.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
    Run run{std::chrono::steady_clock::now()};
    if (argc != 3 || (run.views = std::atoi(argv[1])) < 1 || run.views > 16) {
        std::fprintf(stderr, "usage: bare_webviews N URL\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare webviews");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
    gtk_container_add(GTK_CONTAINER(window), box);
    for (int i = 0; i < run.views; ++i) {
        GtkWidget* view = webkit_web_view_new();
        gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
    }
    g_unix_signal_add(
        SIGTERM,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
