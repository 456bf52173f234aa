/*
 * Reads and writes the settings file, a JSON record of closeToTray and editHotkey. The file is
 * either an object with those keys or an array whose first two elements fill them in order.
 * parse_settings streams the text through SettingsHandler's callbacks, which keep only the top
 * container's fields. They refuse wrong types, repeated keys, a third array element and containers
 * in a field slot. If the library stopped on a number overflow, the text is read again with each
 * bare number turned into 0. Loading falls back to default Settings on any failure, and saving
 * writes the whole record.
 */
#include "app/settings.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/files.h"

namespace zandrel {

namespace {

using Json = nlohmann::json;

// Follows the parser's events: only the top container's own keys or elements are the record;
// whatever lies below one of them belongs to a skipped value and is only counted.
class SettingsHandler {
  public:
    Settings settings;
    bool number_overflow = false;

    bool null() { return value(Kind::null); }
    bool boolean(bool flag) { return value(Kind::boolean, flag); }
    // Numbers are accepted only where they are skipped: neither field takes a number, and value()
    // refuses one in a field slot.
    bool number_integer(Json::number_integer_t) { return value(Kind::other); }
    bool number_unsigned(Json::number_unsigned_t) { return value(Kind::other); }
    bool number_float(Json::number_float_t, const std::string&) { return value(Kind::other); }
    bool string(std::string& text) { return value(Kind::string, false, &text); }
    bool binary(Json::binary_t&) { return false; }

    bool start_object(size_t) { return open(Form::object); }
    bool start_array(size_t) { return open(Form::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        if (depth_ != 1) return true;
        field_ = key == "closeToTray"  ? Field::close_to_tray
                 : key == "editHotkey" ? Field::edit_hotkey
                                       : Field::other;
        if (field_ == Field::other) return true;
        bool& seen = field_ == Field::close_to_tray ? seen_close_ : seen_hotkey_;
        // A repeated closeToTray or editHotkey key rejects the whole file rather than letting the
        // last one win.
        if (seen) return false;
        seen = true;
        return true;
    }

    bool parse_error(size_t, const std::string&, const Json::exception& error) {
        // Every error ends the parse; only a number overflow is marked for a second reading.
        number_overflow = error.id == kNumberOverflow;
        return false;
    }

  private:
    enum class Form { none, object, array };
    enum class Field { other, close_to_tray, edit_hotkey };
    enum class Kind { null, boolean, string, other };
    static constexpr int kNumberOverflow = 406;

    // The field that a value in the top container fills, if any.
    Field slot() {
        if (form_ == Form::object) return field_;
        // Each top-level array value advances the index, so element 0 is closeToTray, element 1 is
        // editHotkey and any later element maps to other.
        const size_t index = index_++;
        return index == 0 ? Field::close_to_tray : index == 1 ? Field::edit_hotkey : Field::other;
    }

    bool value(Kind kind, bool flag = false, std::string* text = nullptr) {
        if (depth_ == 0) return false;  // the file is one object or one array
        if (depth_ > 1) return true;
        switch (slot()) {
            case Field::close_to_tray:
                if (kind != Kind::boolean) return false;
                settings.close_to_tray = flag;
                return true;
            case Field::edit_hotkey:
                // null clears the hotkey, and the caller's value_or then supplies the default.
                if (kind == Kind::null) {
                    settings.edit_hotkey.reset();
                } else if (kind == Kind::string) {
                    settings.edit_hotkey = std::move(*text);
                } else {
                    return false;
                }
                return true;
            case Field::other:
                return form_ == Form::object;  // a third array element is refused
        }
        return false;
    }

    bool open(Form form) {
        if (depth_ == 0) {
            form_ = form;
        } else if (depth_ == 1 && (form_ == Form::array || slot() != Field::other)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    Form form_ = Form::none;
    size_t depth_ = 0;
    Field field_ = Field::other;
    size_t index_ = 0;
    bool seen_close_ = false;
    bool seen_hotkey_ = false;
};

// One reading; it tells a number overflow apart, the one refusal worth a second reading.
std::optional<Settings> read_events(std::string_view text, bool& number_overflow) {
    SettingsHandler handler;
    // sax_parse returns false as soon as any callback does, so each refusal above fails the whole
    // reading.
    const bool read = Json::sax_parse(text.begin(), text.end(), &handler);
    number_overflow = handler.number_overflow;
    if (!read) return std::nullopt;
    return std::move(handler.settings);
}

// Checks the whole run against the JSON number grammar: an optional minus, then 0 or digits
// without a leading zero, an optional fraction and an optional exponent. "-0.5e+3" passes, while
// "01", "1." and "+1" do not.
bool is_json_number(std::string_view text) {
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (i == text.size() || text[i] < '1' || text[i] > '9' || !digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

// The JSON library refuses a number beyond the range of a double, which a skipped value may hold.
// The record holds no number, so each number outside a string may become 0 without changing
// what is read or whether it is well-formed.
std::string with_numbers_as_zero(std::string_view text) {
    auto number_char = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // String contents, quotes and characters that cannot be part of a number are copied
        // unchanged. Inside a string, a backslash is copied together with the next character, so
        // an escaped quote does not end the string.
        if (in_string || c == '"' || !number_char(c)) {
            out += c;
            ++i;
            if (in_string && c == '\\' && i < text.size()) {
                out += text[i++];
            } else if (c == '"') {
                in_string = !in_string;
            }
            continue;
        }
        size_t end = i;
        while (end < text.size() && number_char(text[end])) ++end;
        const auto run = text.substr(i, end - i);
        // Only a run that forms a valid number becomes 0. Anything else is kept as written, such
        // as the "e" in true or false.
        out += is_json_number(run) ? std::string_view("0") : run;
        i = end;
    }
    return out;
}

}  // namespace

shell::Result<Settings> parse_settings(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const shell::Error refused{"invalid settings file"};
    // The library takes a NUL byte for the end of the input and skips a byte-order mark.
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
        return refused;
    }
    bool number_overflow = false;
    auto settings = read_events(text, number_overflow);
    // Only a refusal caused by overflow earns a second reading. A skipped key holding 1e999 then
    // reads as 0 and the file is accepted.
    if (!settings && number_overflow) {
        settings = read_events(with_numbers_as_zero(text), number_overflow);
    }
    if (!settings) return refused;
    return std::move(*settings);
}

std::string serialize_settings(const Settings& settings) {
    std::string out = "{\"closeToTray\":";
    out += settings.close_to_tray ? "true" : "false";
    out += ",\"editHotkey\":";
    out += settings.edit_hotkey ? nlohmann::json(*settings.edit_hotkey).dump() : "null";
    out += "}";
    return out;
}

std::optional<std::filesystem::path> settings_path(const shell::App& app) {
    auto dir = app.config_dir();
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

Settings load_settings(const shell::App& app) {
    auto path = settings_path(app);
    if (!path) return {};
    auto bytes = shell::read_file(*path);
    if (!bytes) return {};
    auto parsed = parse_settings({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    return parsed ? *parsed : Settings{};
}

void save_settings(const shell::App& app, const Settings& settings) {
    auto path = settings_path(app);
    if (!path) return;
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    (void)shell::replace_file(*path, serialize_settings(settings));
}

void save_edit_hotkey(const shell::App& app, const std::optional<std::string>& hotkey) {
    // The file is reloaded so closeToTray keeps its saved value. An unreadable or refused file is
    // rewritten with defaults for everything except the hotkey.
    Settings settings = load_settings(app);
    settings.edit_hotkey = hotkey;
    save_settings(app, settings);
}

}  // namespace zandrel
