/* Loads one address in a plain WebKitGTK web view, to show that the engine itself works in the
 * sandbox (names, the test CA, page reports), apart from the client.
 *
 *   webprobe URL
 *
 * Prints "loaded URL" once the main frame has loaded and keeps the window open until SIGTERM;
 * a failed load (TLS errors included) prints the reason and exits 1. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {
        printf("loaded %s\n", webkit_web_view_get_uri(view));
        fflush(stdout);
    }
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer data) {
    fprintf(stderr, "webprobe: %s: %s\n", uri, error->message);
    exit(1);
}

static gboolean on_tls_errors(WebKitWebView* view, const char* uri, GTlsCertificate* cert,
                              GTlsCertificateFlags errors, gpointer data) {
    fprintf(stderr, "webprobe: %s: TLS errors 0x%x\n", uri, (unsigned)errors);
    exit(1);
}

static gboolean on_term(gpointer data) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: webprobe URL\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "webprobe");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
