#pragma once
// What the GTK back end's pieces share: the records, the loop, the web context and the
// platform pieces the services asked for. The façade (gtk_backend.cpp) owns it; the signal
// handlers reach it through their Target.

#include <map>
#include <memory>
#include <string>

#include "shell/core/backend.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_desktop.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/local_scheme.h"
#include "shell/gtk/loop.h"
#include "shell/gtk/navigation_channel.h"
#include "shell/gtk/window_records.h"
#include "shell/gtk/x11_hotkeys.h"

namespace shell::gtk {

struct BackendState {
    explicit BackendState(GtkSettings given) : settings(std::move(given)) {}

    BackendHost* host = nullptr;
    GtkSettings settings;
    std::string data_name;
    MainLoop loop;
    Records records;
    LocalScheme scheme;
    GRef<WebKitWebContext> context_made;
    std::unique_ptr<NavigationChannel> navigation;
    bool warm_started = false;
    GRef<WebKitWebView> warm_view;
    std::unique_ptr<X11Hotkeys> hotkeys;
    std::map<std::string, std::unique_ptr<GtkTray>> trays;
    std::shared_ptr<void> instance_claim;
    // Desktop layers on other threads reach our windows through it.
    std::shared_ptr<OwnWindows> own_windows =
        std::make_shared<OwnWindows>([this](Task task) { return loop.post(std::move(task)); });

    // Made on first use, once the data name is known.
    WebKitWebContext* context();
    // By reference: a handler's refusal of a close must reach the caller.
    void emit(const std::string& label, WindowEvent& event) {
        if (host) host->window_event(label, event);
    }
    void emit(const std::string& label, WindowEvent&& event) { emit(label, event); }
};

// What a signal handler gets: the state and the label it reports for; freed with the closure.
struct Target {
    BackendState* state;
    std::string label;
};

template <class Handler>
void connect(BackendState& state, gpointer instance, const char* signal, Handler handler,
             const std::string& label) {
    g_signal_connect_data(
        instance, signal, G_CALLBACK(handler), new Target{&state, label},
        [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
}

inline int scale_of(const WindowRecord& record) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(record.window));
}

}  // namespace shell::gtk
