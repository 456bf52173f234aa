/*
 * Keeps, under one mutex, each window's web-view labels with a flag for a view it was built with,
 * and each view's window. Every add writes both maps through add_view_locked, and remove_window
 * erases the window's views from the reverse map before the window.
 */
#include "shell/core/label_index.h"

namespace shell::detail {

void LabelIndex::add_window(const std::string& window, const std::optional<std::string>& own_view) {
    std::lock_guard lock(mutex_);
    // operator[] makes the entry if it is absent, so adding a known window again keeps its earlier
    // views and resets the flag.
    auto& entry = windows_[window];
    entry.own_view = own_view.has_value();
    if (own_view) add_view_locked(window, *own_view);
}

void LabelIndex::add_child(const std::string& window, const std::string& view) {
    std::lock_guard lock(mutex_);
    add_view_locked(window, view);
}

void LabelIndex::remove_window(const std::string& window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    for (const auto& view : it->second.views) views_.erase(view);
    windows_.erase(it);
}

bool LabelIndex::has_window(const std::string& window) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(window);
}

bool LabelIndex::has_view(const std::string& view) const {
    std::lock_guard lock(mutex_);
    return views_.contains(view);
}

bool LabelIndex::holds_own_view(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // A child added later makes this false, since the window then holds two views.
    return it != windows_.end() && it->second.own_view && it->second.views.size() == 1 &&
           it->second.views.front() == label;
}

void LabelIndex::add_view_locked(const std::string& window, const std::string& view) {
    windows_[window].views.push_back(view);
    views_[view] = window;
}

}  // namespace shell::detail
