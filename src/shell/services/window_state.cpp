#include "window_state.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace shell {

namespace {

bool on_a_monitor(const std::vector<Rect>& monitors, const WindowStateEntry& entry) {
    const Rect window{entry.x, entry.y, entry.x + static_cast<int32_t>(entry.width),
                      entry.y + static_cast<int32_t>(entry.height)};
    for (const auto& m : monitors) {
        if (window.left < m.right && window.right > m.left && window.top < m.bottom &&
            window.bottom > m.top) {
            return true;
        }
    }
    return false;
}

template <class T>
void read_field(const nlohmann::json& object, const char* key, T& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) out = it->get<bool>();
    } else {
        if (it->is_number_integer()) {
            auto value = it->get<int64_t>();
            if (value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max()) {
                out = static_cast<T>(value);
            }
        }
    }
}

}  // namespace

std::optional<WindowStateStore> parse_window_state(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    WindowStateStore store;
    for (const auto& [label, value] : json.items()) {
        if (!value.is_object()) continue;
        WindowStateEntry entry;
        read_field(value, "width", entry.width);
        read_field(value, "height", entry.height);
        read_field(value, "x", entry.x);
        read_field(value, "y", entry.y);
        read_field(value, "prev_x", entry.prev_x);
        read_field(value, "prev_y", entry.prev_y);
        read_field(value, "maximized", entry.maximized);
        read_field(value, "visible", entry.visible);
        read_field(value, "decorated", entry.decorated);
        read_field(value, "fullscreen", entry.fullscreen);
        store[label] = entry;
    }
    return store;
}

std::string serialize_window_state(const WindowStateStore& store) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [label, e] : store) {
        json[label] = {{"width", e.width},
                       {"height", e.height},
                       {"x", e.x},
                       {"y", e.y},
                       {"prev_x", e.prev_x},
                       {"prev_y", e.prev_y},
                       {"maximized", e.maximized},
                       {"visible", e.visible},
                       {"decorated", e.decorated},
                       {"fullscreen", e.fullscreen}};
    }
    return json.dump(2);
}

Status WindowStateService::init(App& app) {
    store_.clear();
    auto dir = app.config_dir();
    if (!dir) return ok();
    std::ifstream in(*dir / file_name_, std::ios::binary);
    if (!in) return ok();
    std::stringstream text;
    text << in.rdbuf();
    if (auto store = parse_window_state(text.str())) store_ = std::move(*store);
    return ok();
}

void WindowStateService::window_created(App& app, const Window& window) {
    if (!filter_ || !filter_(window.label())) return;
    auto saved = store_.find(window.label());
    if (saved == store_.end()) {
        refresh(window);
        return;
    }
    const WindowStateEntry entry = saved->second;
    auto& backend = app.backend();
    const auto& label = window.label();
    if ((flags_ & kStatePosition) && on_a_monitor(backend.monitors(), entry)) {
        (void)backend.set_outer_position(label, {entry.x, entry.y});
    }
    if ((flags_ & kStateSize) && entry.width > 0 && entry.height > 0) {
        (void)backend.set_inner_size(label, {entry.width, entry.height});
    }
    if ((flags_ & kStateMaximized) && entry.maximized) (void)backend.set_maximized(label, true);
    if ((flags_ & kStateFullscreen) && entry.fullscreen) (void)backend.set_fullscreen(label, true);
    // Never hides: a window saved hidden keeps the visibility it was made with.
    if (!(flags_ & kStateVisible) || entry.visible) {
        (void)backend.show(label);
        (void)backend.set_focus(label);
    }
}

void WindowStateService::refresh(const Window& window) {
    auto& entry = store_[window.label()];
    auto maximized = window.is_maximized();
    if (maximized) entry.maximized = *maximized;
    if (auto visible = window.is_visible()) entry.visible = *visible;
    if (entry.maximized) return;  // keep the restored geometry
    if (auto size = window.inner_size(); size && size->width > 0 && size->height > 0) {
        entry.width = size->width;
        entry.height = size->height;
    }
    if (auto position = window.outer_position();
        position && (position->x != entry.x || position->y != entry.y)) {
        entry.prev_x = entry.x;
        entry.prev_y = entry.y;
        entry.x = position->x;
        entry.y = position->y;
    }
}

void WindowStateService::window_event(App& app, const Window& window, const WindowEvent& event) {
    if (!filter_ || !filter_(window.label())) return;
    if (std::holds_alternative<event::Resized>(event) ||
        std::holds_alternative<event::Moved>(event)) {
        refresh(window);
    } else if (const auto* close = std::get_if<event::CloseRequested>(&event);
               close && !close->refused) {
        refresh(window);
    }
}

void WindowStateService::exiting(App& app) {
    for (const auto& [label, entry] : WindowStateStore(store_)) {
        if (auto window = app.window(label)) refresh(*window);
    }
    (void)save(app);
}

Status WindowStateService::save(App& app) {
    auto dir = app.config_dir();
    if (!dir) return dir.error();
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    std::ofstream out(*dir / file_name_, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot write " + (*dir / file_name_).string()};
    out << serialize_window_state(store_);
    return out ? ok() : Status(Error{"write failed"});
}

}  // namespace shell
