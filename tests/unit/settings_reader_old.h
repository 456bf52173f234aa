/*
 * Keeps the older hand-written settings reader so that tests can compare the new one with it.
 * Reader walks a byte span with a cursor, p_, that only moves forward and never passes end_. read
 * accepts an object or an array at the top, fills Settings through object or array, and refuses
 * anything left after trailing white space. The two known fields are read strictly by boolean and
 * null_or_string, while any other member value goes through skip_value, which keeps an explicit
 * stack of expected closers. Every string, whether key or value, passes through string, which
 * decodes escapes and then checks the result as UTF-8.
 */
#pragma once
// TEMPORARY: the hand-written settings reader as it was, to compare the new one against.
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/settings.h"

namespace old_settings {
using zandrel::Settings;

// A reader over the file's bytes that accepts exactly the object and array forms.
class Reader {
  public:
    // p_ is the cursor and end_ is one past the last byte; an empty span makes them equal, so read
    // refuses it.
    explicit Reader(std::span<const uint8_t> bytes) : p_(bytes.data()), end_(p_ + bytes.size()) {}

    shell::Result<Settings> read() {
        Settings settings;
        skip_ws();
        bool good = false;
        // Only an object or an array may stand at the top; a bare scalar such as true leaves good
        // false.
        if (peek('{')) {
            good = object(settings);
        } else if (peek('[')) {
            good = array(settings);
        }
        skip_ws();
        // Any byte left after the value and its trailing white space refuses the whole file, so
        // "{}{}" and "{}x" both fail. Every failure carries this one message.
        if (!good || p_ != end_) return shell::Error{"invalid settings file"};
        return settings;
    }

  private:
    // Called with p_ on '{'. Known keys are matched after their escapes are decoded and may each
    // appear once; unknown keys, even repeated ones, are skipped. A comma must be followed by
    // another member, because string fails on '}'.
    bool object(Settings& settings) {
        ++p_;
        bool seen_close = false, seen_hotkey = false;
        skip_ws();
        if (eat('}')) return true;
        while (true) {
            skip_ws();
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (!eat(':')) return false;
            skip_ws();
            if (key == "closeToTray") {
                if (seen_close) return false;
                seen_close = true;
                if (!boolean(settings.close_to_tray)) return false;
            } else if (key == "editHotkey") {
                if (seen_hotkey) return false;
                seen_hotkey = true;
                if (!null_or_string(settings.edit_hotkey)) return false;
            } else if (!skip_value()) {
                return false;
            }
            skip_ws();
            if (eat('}')) return true;
            if (!eat(',')) return false;
        }
    }

    // Positional form: [], [flag] or [flag, hotkey]. A third element fails the final eat(']'), and
    // the first slot accepts only a boolean.
    bool array(Settings& settings) {
        ++p_;
        skip_ws();
        if (eat(']')) return true;
        if (!boolean(settings.close_to_tray)) return false;
        skip_ws();
        if (eat(']')) return true;
        if (!eat(',')) return false;
        skip_ws();
        if (!null_or_string(settings.edit_hotkey)) return false;
        skip_ws();
        return eat(']');
    }

    bool boolean(bool& out) {
        if (literal("true")) {
            out = true;
        } else if (literal("false")) {
            out = false;
        } else {
            return false;
        }
        return true;
    }

    // null clears the hotkey; anything else must be a string, so 5 is refused.
    bool null_or_string(std::optional<std::string>& out) {
        if (literal("null")) {
            out.reset();
            return true;
        }
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
    }

    // Skips one complete value of any kind; nesting has no limit, so no recursion either.
    bool skip_value() {
        std::vector<char> open;
        do {
            skip_ws();
            if (peek('{') || peek('[')) {
                open.push_back(*p_ == '{' ? '}' : ']');
                ++p_;
                skip_ws();
                // An empty container closes at once. Otherwise an object reads its first key here
                // and the loop goes round to read that member's value, while an array goes
                // straight to its first element.
                if (eat(open.back())) {
                    open.pop_back();
                } else if (open.back() == '}' && !member_key()) {
                    return false;
                } else {
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close the containers that end here, or go on after a comma.
            while (!open.empty()) {
                skip_ws();
                if (eat(open.back())) {
                    open.pop_back();
                    continue;
                }
                // After a comma an object needs its next key before the loop reads the value. A
                // closer right after a comma then reaches scalar and fails, so [1,] is refused.
                if (!eat(',')) return false;
                if (open.back() == '}' && !member_key()) return false;
                break;
            }
        } while (!open.empty());
        return true;
    }

    bool member_key() {
        skip_ws();
        std::string key;
        if (!string(key)) return false;
        skip_ws();
        return eat(':');
    }

    // A string, one of the three literals, or a number; it is checked and discarded.
    bool scalar() {
        std::string ignored;
        if (peek('"')) return string(ignored);
        if (literal("true") || literal("false") || literal("null")) return true;
        return number();
    }

    // Checks number syntax only and never converts, so 1e400 or 400 nines pass just as 1 does. A
    // leading zero ends the integer part, so 01 returns true with the cursor on the 1 and the
    // caller fails on that byte. A lone minus fails.
    bool number() {
        const uint8_t* start = p_;
        eat('-');
        if (eat('0')) {
        } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && std::isdigit(*p_)) ++p_;
        } else {
            return false;
        }
        if (eat('.')) {
            if (!digits()) return false;
        }
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        return p_ > start;
    }

    bool digits() {
        const uint8_t* start = p_;
        while (p_ < end_ && std::isdigit(*p_)) ++p_;
        return p_ > start;
    }

    // Called with p_ on the opening quote; out receives the decoded text. Raw bytes of 0x20 and
    // above are copied unchanged, and raw control bytes, including NUL, are refused. Running out
    // of input before the closing quote returns false.
    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (p_ < end_) {
            uint8_t c = *p_++;
            // The closing quote triggers a UTF-8 check of the whole decoded text, so invalid raw
            // byte sequences fail here rather than byte by byte.
            if (c == '"') return valid_utf8(out);
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (p_ >= end_) return false;
            switch (uint8_t e = *p_++) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        uint32_t low = 0;
                        if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                            return false;
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    (void)e;
                    return false;
            }
        }
        return false;
    }

    // Reads exactly four hex digits of either case, shifting each into out, which the caller
    // starts at 0. Fewer than four bytes left fails before anything is read.
    bool hex4(uint32_t& out) {
        if (end_ - p_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            int c = *p_++;
            int v = std::isdigit(c)          ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (v < 0) return false;
            out = out << 4 | static_cast<uint32_t>(v);
        }
        return true;
    }

    // Encodes cp as one to four UTF-8 bytes according to its range; for example, 0xE9 is below
    // 0x800 and becomes 0xC3 0xA9.
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Serialising through nlohmann::json throws on invalid UTF-8 under its default error handler,
    // and the catch turns that into a yes-or-no answer.
    static bool valid_utf8(const std::string& s) {
        try {
            (void)nlohmann::json(s).dump();
            return true;
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    }

    // Matches the exact bytes, case-sensitively, and consumes input only on success. It does not
    // look at what follows, so true1e400 matches true and the caller then fails on the 1.
    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size()) return false;
        if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // Only space, tab, line feed and carriage return are skipped; a byte-order mark or any other
    // byte stops the skip.
    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // Compares as unsigned bytes, so a char constant matches the raw input byte.
    bool peek(char c) const { return p_ < end_ && *p_ == static_cast<uint8_t>(c); }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++p_;
        return true;
    }

    const uint8_t* p_;
    const uint8_t* end_;
};

inline shell::Result<Settings> parse(std::span<const uint8_t> bytes) {
    return Reader(bytes).read();
}

}  // namespace old_settings
