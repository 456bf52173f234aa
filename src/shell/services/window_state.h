/*
 * Declares a service that records the size, position and window flags of the windows its label
 * filter admits, holding them in a map from string to WindowStateEntry. parse_window_state and
 * serialize_window_state turn that map to and from text. The App drives the service through init,
 * window_created, window_event and exiting, and save writes the map out.
 */
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/core/app.h"

namespace shell {

// Each flag is a distinct power of two, so flags combine with | into the mask the constructor
// takes; kStateSize | kStateMaximized is 5.
enum StateFlags : uint32_t {
    kStateSize = 1,
    kStatePosition = 2,
    kStateMaximized = 4,
    kStateVisible = 8,
    kStateDecorations = 16,
    kStateFullscreen = 32,
};

struct WindowStateEntry {
    uint32_t width = 0, height = 0;
    int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
    bool maximized = false, visible = true, decorated = true, fullscreen = false;
    // Defaulted memberwise comparison: two entries are equal only when every field matches.
    bool operator==(const WindowStateEntry&) const = default;
};

using WindowStateStore = std::map<std::string, WindowStateEntry>;
std::optional<WindowStateStore> parse_window_state(const std::string& text);
std::string serialize_window_state(const WindowStateStore& store);

// Saves and restores the state of the windows its filter admits, in a file in the config dir.
class WindowStateService : public Service {
  public:
    using Filter = std::function<bool(const std::string& label)>;
    WindowStateService(uint32_t flags, Filter filter, std::string file_name = ".window-state.json")
        : flags_(flags), filter_(std::move(filter)), file_name_(std::move(file_name)) {}
    std::string name() const override { return "window-state"; }
    Status init(App& app) override;
    void window_created(App& app, const Window& window) override;
    void window_event(App& app, const Window& window, const WindowEvent& event) override;
    void exiting(App& app) override;
    Status save(App& app);
    const WindowStateStore& store() const { return store_; }

  private:
    void refresh(App& app, const Window& window);
    void restore(Backend& backend, const std::string& label, WindowStateEntry& entry);
    uint32_t flags_;
    Filter filter_;
    std::string file_name_;
    WindowStateStore store_;
};

}  // namespace shell
