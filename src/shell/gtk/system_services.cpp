/*
 * Reaches two desktop services: libnotify to show a notification, initialised the first time one
 * is shown, and GIO's default handler to open a URI. Each failure becomes a Status carrying the
 * GError's message when there is one.
 */
#include "shell/gtk/system_services.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

namespace shell::gtk {

namespace {

struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, FreeError>;

// Takes ownership of raw and frees it. A null error yields only the description.
Error failure(const std::string& what, GError* raw) {
    ErrorPtr error(raw);
    return fail(what + (error ? std::string(": ") + error->message : std::string()));
}

}  // namespace

Status show_notification(const Notification& notification) {
    // libnotify keeps its own once-only state; the application's name is what GLib was told.
    if (!notify_is_initted()) {
        const char* name = g_get_application_name();
        if (!notify_init(name ? name : "shell"))
            return fail("cannot reach the notification service");
    }
    // An empty body is passed as null so the notification shows its title alone. The notification
    // object is unreferenced when shown leaves scope, after show returns.
    std::unique_ptr<NotifyNotification, decltype(&g_object_unref)> shown(
        notify_notification_new(notification.title.c_str(),
                                notification.body.empty() ? nullptr : notification.body.c_str(),
                                nullptr),
        g_object_unref);
    GError* error = nullptr;
    if (!notify_notification_show(shown.get(), &error)) {
        return failure("cannot show the notification", error);
    }
    return ok();
}

Status open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return failure("cannot open " + uri, error);
    }
    return ok();
}

}  // namespace shell::gtk
