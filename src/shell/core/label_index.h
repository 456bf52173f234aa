#pragma once
// The labels of the live windows and their web views. The main thread writes it as windows
// are built and destroyed; any thread reads it, so lookups never touch the back end.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell::detail {

class LabelIndex {
  public:
    void add_window(const std::string& window, const std::optional<std::string>& own_view);
    void add_child(const std::string& window, const std::string& view);
    void remove_window(const std::string& window);
    bool has_window(const std::string& window) const;
    bool has_view(const std::string& view) const;
    // A window built with its own web view of the same label.
    bool holds_own_view(const std::string& label) const;

  private:
    struct Entry {
        std::vector<std::string> views;
        bool own_view = false;
    };
    void add_view_locked(const std::string& window, const std::string& view);
    mutable std::mutex mutex_;
    std::map<std::string, Entry> windows_;
    std::map<std::string, std::string> views_;  // web view -> its window
};

}  // namespace shell::detail
