#pragma once
// What a window or web view is built with, and what it reports.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/geometry.h"
#include "shell/text/url.h"

namespace shell {

class Window;

// The web view a new-window request came from; the popup it gets must relate to it.
struct Opener {
    std::string webview_label;
    std::shared_ptr<void> native;  // back end's own
};

struct WindowFeatures {
    std::optional<LogicalPosition> position;
    std::optional<LogicalSize> size;
    Opener opener;
};

struct DenyWindow {};
struct CreatedWindow {
    std::string label;  // the window just built, holding one web view of the same label
};
using NewWindowAnswer = std::variant<DenyWindow, CreatedWindow>;

// true allows the navigation.
using NavigationHandler = std::function<bool(const Url& target)>;
using NewWindowHandler =
    std::function<NewWindowAnswer(const Url& target, const WindowFeatures& features)>;

struct WebViewOptions {
    std::string label;
    Url url;
    std::vector<std::string> init_scripts;  // main frame, document start, in order
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    bool transparent = false;
    bool focused = true;
    // Off: drawn without GL compositing, which spares a small static page a good part of its
    // web process's memory.
    bool hardware_acceleration = true;
    std::optional<Opener> opener;  // popups: the requesting web view
};

struct WindowOptions {
    std::string label;
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool decorations = true;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool centered = false;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    std::optional<Image> icon;
};

namespace event {
struct Resized {
    PhysicalSize size;
};
struct ScaleFactorChanged {
    double scale = 1;
    PhysicalSize size;
};
struct CloseRequested {
    bool refused = false;
    void refuse() { refused = true; }
};
struct Destroyed {};
struct Moved {
    PhysicalPosition position;
};
struct Focused {
    bool focused = false;
};
struct Other {};
}  // namespace event

using WindowEvent = std::variant<event::Resized, event::ScaleFactorChanged, event::CloseRequested,
                                 event::Destroyed, event::Moved, event::Focused, event::Other>;

using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;

}  // namespace shell
