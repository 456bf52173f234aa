/*
 * Remembers each window's size, position and maximized, fullscreen and visible state by label, and
 * restores it when a window with that label is made again. init loads the store from a JSON file
 * in the config folder. window_created restores a saved entry through the back end or records a
 * new one, window_event and exiting refresh entries from the live windows, and save writes the
 * whole store back. Only windows the filter accepts take part, and flags_ chooses which properties
 * restore touches.
 */
#include "shell/services/window_state.h"

#include <algorithm>
#include <filesystem>

#include "shell/core/files.h"
#include "shell/text/json.h"

namespace shell {

namespace {

// The largest window side the shell makes (the X11 limit), whatever a file says.
constexpr uint32_t kMaxSide = 32767;

// Area of the intersection with the monitor bounds, right and bottom exclusive; e.g. bounds
// 0..1920 with x 1800 and width 400 give a width of 120. Done in 64 bits so the sums and products
// cannot overflow.
int64_t overlap(const Rect& m, int64_t x, int64_t y, int64_t width, int64_t height) {
    int64_t w = std::min<int64_t>(m.right, x + width) - std::max<int64_t>(m.left, x);
    int64_t h = std::min<int64_t>(m.bottom, y + height) - std::max<int64_t>(m.top, y);
    return w > 0 && h > 0 ? w * h : 0;
}

// The monitor that most of the saved rectangle lies on; none when it lies on none.
std::optional<Monitor> monitor_under(const std::vector<Monitor>& monitors,
                                     const WindowStateEntry& e) {
    std::optional<Monitor> best;
    int64_t best_area = 0;
    for (const auto& m : monitors) {
        // Strict comparison: a rectangle touching no monitor leaves none, and on a tie the earlier
        // monitor keeps it.
        if (int64_t area = overlap(m.bounds, e.x, e.y, e.width, e.height); area > best_area) {
            best = m;
            best_area = area;
        }
    }
    return best;
}

// The monitor holding the point, else the one nearest to it.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, PhysicalPosition p) {
    std::optional<Monitor> best;
    int64_t best_distance = 0;
    for (const auto& monitor : monitors) {
        const Rect& m = monitor.bounds;
        // Distance from the point to the nearest pixel of the bounds, zero inside; right - 1 and
        // bottom - 1 are the last pixels. Squared distances are compared, the first monitor is
        // taken at once and ties keep the earlier.
        int64_t dx = std::max<int64_t>({0, int64_t{m.left} - p.x, int64_t{p.x} - (m.right - 1)});
        int64_t dy = std::max<int64_t>({0, int64_t{m.top} - p.y, int64_t{p.y} - (m.bottom - 1)});
        if (int64_t distance = dx * dx + dy * dy; !best || distance < best_distance) {
            best = monitor;
            best_distance = distance;
        }
    }
    return best;
}

uint32_t fit_side(uint32_t side, int32_t room) {
    // A room of zero or less means no known area, leaving only kMaxSide as the cap; e.g. side 5000
    // in a 1920-wide area gives 1920.
    return std::min({side, kMaxSide, room > 0 ? static_cast<uint32_t>(room) : kMaxSide});
}

// Slides a side of `length` at `at` into [low, high) as far as it goes.
int32_t fit_start(int32_t at, uint32_t length, int32_t low, int32_t high) {
    // e.g. at 1800 with length 400 in [0, 1920) gives last 1520, so the start becomes 1520; when
    // the length exceeds the range, last falls below low and the start is low.
    int64_t last = int64_t{high} - length;
    return static_cast<int32_t>(std::clamp<int64_t>(at, low, std::max<int64_t>(low, last)));
}

// A field that is missing, of the wrong JSON type or outside T's range, such as a negative value
// for an unsigned field, keeps the entry's default.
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
    auto json = parse_json(text);
    // Unreadable text or a top level that is not an object gives no store; entries that are not
    // objects are skipped and their missing fields keep defaults.
    if (!json || !json->is_object()) return std::nullopt;
    WindowStateStore store;
    for (const auto& [label, value] : json->items()) {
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
    // ordered_json keeps each entry's fields in the order written here; dump(2) indents by two
    // spaces.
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
    // A missing config folder, a missing file or unparseable text all leave the store empty
    // without failing init.
    store_.clear();
    auto dir = app.config_dir();
    if (!dir) return ok();
    auto text = read_file(*dir / file_name_);
    if (!text) return ok();
    if (auto store = parse_window_state(*text)) store_ = std::move(*store);
    return ok();
}

void WindowStateService::window_created(App& app, const Window& window) {
    if (!filter_ || !filter_(window.label())) return;
    auto saved = store_.find(window.label());
    // A window with no saved entry gets one from its current state.
    if (saved == store_.end()) {
        refresh(app, window);
        return;
    }
    WindowStateEntry& entry = saved->second;
    // Built inside build_window, on the main thread: the back end is asked at once.
    (void)app.ask([&](Backend& backend) -> Status {
        restore(backend, window.label(), entry);
        return ok();
    });
}

void WindowStateService::restore(Backend& backend, const std::string& label,
                                 WindowStateEntry& entry) {
    const auto monitors = backend.monitors();
    // The saved position counts only on a monitor that is present.
    auto monitor = (flags_ & kStatePosition) ? monitor_under(monitors, entry) : std::nullopt;
    const bool place = monitor.has_value();
    if (!place) monitor = monitor_at(monitors, backend.outer_position(label).value_or({}));
    // Fitted to the work area of the monitor the window opens on (never over a panel), in the
    // store too: a window that stays maximized saves the fitted size as the one to return to.
    const std::optional<Rect> area =
        monitor ? std::optional(monitor->work_area) : std::optional<Rect>();
    // A zero width or height means no size was saved, so the window's size is left alone.
    const bool size = (flags_ & kStateSize) && entry.width > 0 && entry.height > 0;
    if (size) {
        entry.width = fit_side(entry.width, area ? area->width() : 0);
        entry.height = fit_side(entry.height, area ? area->height() : 0);
    }
    if (place) {
        // Placed by the size the window will have: the window system holds it at its least.
        auto extent =
            size ? PhysicalSize{entry.width, entry.height} : backend.inner_size(label).value_or({});
        const auto least = backend.min_inner_size(label).value_or({});
        extent = {std::min(std::max(extent.width, least.width), kMaxSide),
                  std::min(std::max(extent.height, least.height), kMaxSide)};
        // area is set here because place implies a monitor was found.
        entry.x = fit_start(entry.x, extent.width, area->left, area->right);
        entry.y = fit_start(entry.y, extent.height, area->top, area->bottom);
        (void)backend.set_outer_position(label, {entry.x, entry.y});
    }
    if (size) (void)backend.set_inner_size(label, {entry.width, entry.height});
    if ((flags_ & kStateMaximized) && entry.maximized) (void)backend.set_maximized(label, true);
    if ((flags_ & kStateFullscreen) && entry.fullscreen) (void)backend.set_fullscreen(label, true);
    // Never hides: a window saved hidden keeps the visibility it was made with.
    if (!(flags_ & kStateVisible) || entry.visible) {
        (void)backend.show(label);
        (void)backend.set_focus(label);
    }
}

void WindowStateService::refresh(App& app, const Window& window) {
    // operator[] creates the entry the first time a label is seen.
    auto& entry = store_[window.label()];
    if (auto maximized = window.is_maximized()) entry.maximized = *maximized;
    if (auto visible = window.is_visible()) entry.visible = *visible;
    const auto& label = window.label();
    if (auto fullscreen = app.ask([&](Backend& backend) { return backend.is_fullscreen(label); })) {
        entry.fullscreen = *fullscreen;
    }
    if (entry.maximized || entry.fullscreen) return;  // keep the geometry to return to
    if (auto size = window.inner_size(); size && size->width > 0 && size->height > 0) {
        entry.width = size->width;
        entry.height = size->height;
    }
    // A changed position moves the old x and y into prev_x and prev_y; an unchanged one keeps
    // both.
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
        refresh(app, window);
    } else if (const auto* close = std::get_if<event::CloseRequested>(&event);
               close && !close->refused) {
        refresh(app, window);
    }
}

void WindowStateService::exiting(App& app) {
    // Walks a copy, so the refreshes that write into store_ through operator[] never touch the map
    // being iterated; labels with no open window keep their saved entry.
    for (const auto& [label, entry] : WindowStateStore(store_)) {
        if (auto window = app.window(label)) refresh(app, *window);
    }
    (void)save(app);
}

Status WindowStateService::save(App& app) {
    auto dir = app.config_dir();
    if (!dir) return dir.error();
    std::error_code error;
    // A failure to create the folder is not reported here; replace_file's result is.
    std::filesystem::create_directories(*dir, error);
    return replace_file(*dir / file_name_, serialize_window_state(store_));
}

}  // namespace shell
