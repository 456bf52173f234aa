#pragma once
// The back end's windows and web views by label, and the one look-up every call goes through.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#undef Status

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "shell/core/backend.h"
#include "shell/gtk/navigation_policy.h"
#include "shell/gtk/process_policy.h"

namespace shell::gtk {

struct WindowRecord {
    std::string label;
    GtkWindow* window = nullptr;  // owned by GTK (a toplevel lives until destroyed)
    GtkLayout* layout = nullptr;  // none when the window holds its own web view
    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> position;
    LogicalSize min_size;  // the child's size request holds the window at it
    std::vector<std::string> webviews;
    // As the window manager last said, or restored since on our request.
    bool iconified = false;
};

struct WebViewRecord {
    std::string label;
    std::string window;
    WebKitWebView* view = nullptr;  // owned by its window
    bool own = false;               // fills its window
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    WebKitWebView* related_to = nullptr;
    bool own_page = false;  // made for one of our own pages: shares their web process
    bool show_when_ready = false;
    LoadState load;
};

class Records {
  public:
    WindowRecord* find_window(const std::string& label) const { return find(windows_, label); }
    WebViewRecord* find_webview(const std::string& label) const { return find(webviews_, label); }
    // fn(record) for the label, else the error "... not found" as fn's own result type.
    template <class Fn>
    auto with_window(const std::string& label, Fn&& fn) const {
        return with(windows_, "window", label, fn);
    }
    template <class Fn>
    auto with_webview(const std::string& label, Fn&& fn) const {
        return with(webviews_, "webview", label, fn);
    }

    WindowRecord& add(std::unique_ptr<WindowRecord> record);
    WebViewRecord& add(std::unique_ptr<WebViewRecord> record);
    // The window and its web views.
    void forget_window(const std::string& label);
    // The view of that WebKit page id.
    WebViewRecord* webview_of_page(uint64_t page) const;
    // A view whose web process a new view showing that page may join (process_policy).
    WebViewRecord* process_peer(const ProcessPage& page) const;
    std::vector<GtkWindow*> windows() const;
    void clear();

  private:
    template <class Record>
    static Record* find(const std::map<std::string, std::unique_ptr<Record>>& records,
                        const std::string& label) {
        auto it = records.find(label);
        return it == records.end() ? nullptr : it->second.get();
    }
    template <class Record, class Fn>
    static auto with(const std::map<std::string, std::unique_ptr<Record>>& records,
                     const char* kind, const std::string& label, Fn& fn)
        -> std::invoke_result_t<Fn&, Record&> {
        if (auto* record = find(records, label)) return fn(*record);
        return fail(std::string(kind) + " not found: " + label);
    }

    std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
    std::map<std::string, std::unique_ptr<WebViewRecord>> webviews_;
};

}  // namespace shell::gtk
