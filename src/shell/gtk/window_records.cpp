/*
 * Keeps the back end's windows and web views in two maps keyed by label, each map owning its
 * records. Adding under a label already present replaces the old record. Forgetting a window also
 * drops the view records it lists. Finding a view by page id or finding a process peer scans every
 * view and asks WebKit each time.
 */
#include "shell/gtk/window_records.h"

namespace shell::gtk {

WindowRecord& Records::add(std::unique_ptr<WindowRecord> record) {
    // operator[] makes an empty slot when the label is new; the assignment then frees any record
    // already stored there.
    auto& stored = windows_[record->label];
    stored = std::move(record);
    return *stored;
}

WebViewRecord& Records::add(std::unique_ptr<WebViewRecord> record) {
    auto& stored = webviews_[record->label];
    stored = std::move(record);
    return *stored;
}

void Records::forget_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    for (const auto& webview : it->second->webviews) webviews_.erase(webview);
    windows_.erase(it);
}

WebViewRecord* Records::webview_of_page(uint64_t page) const {
    for (auto& [label, record] : webviews_) {
        if (webkit_web_view_get_page_id(record->view) == page) return record.get();
    }
    return nullptr;
}

WebViewRecord* Records::process_peer(const ProcessPage& page) const {
    for (auto& [label, record] : webviews_) {
        const char* uri = webkit_web_view_get_uri(record->view);
        const auto url = uri ? Url::parse(uri) : std::nullopt;
        // Judged by what it shows now: a view that left our pages is not one of them.
        const ProcessPage other{record->own_page && url && is_own_page(*url),
                                record->related_to != nullptr, url};
        // The first view, in label order, that may share a process is returned.
        if (may_share_process(page, other)) return record.get();
    }
    return nullptr;
}

std::vector<GtkWindow*> Records::windows() const {
    std::vector<GtkWindow*> out;
    for (auto& [label, record] : windows_) out.push_back(record->window);
    return out;
}

void Records::clear() {
    windows_.clear();
    webviews_.clear();
}

}  // namespace shell::gtk
