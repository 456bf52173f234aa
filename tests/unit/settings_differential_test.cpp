// TEMPORARY: the SAX reader against the hand-written one it replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/settings.h"
#include "settings_reader_old.h"

namespace {

// Feeds the same bytes to the old hand-written reader and to parse_settings, and asserts that both
// render to the same text through show. The two readers must therefore agree on acceptance, on
// both fields and on the error message. Inputs come from three sources: every file under fuzz
// corpus folders whose names start with "settings", a fixed list of hand-picked edge cases, and
// 200000 documents from Gen. Gen is a seeded random generator that builds mostly well-formed JSON
// and then damages some of it. Two file-level counters record every input compared and each one
// the old reader accepts, and GeneratedInputs prints them at the end.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Flattens a result into one comparable string: an error becomes its message, and a success shows
// both fields, so {false, "a"} gives false / "a" and an absent hotkey gives null. Comparing these
// strings means the two readers must also fail with the same message, not merely both fail.
std::string show(const shell::Result<zandrel::Settings>& r) {
    if (!r) return "error: " + r.error().message;
    return std::string(r->close_to_tray ? "true" : "false") + " / " +
           (r->edit_hotkey ? "\"" + *r->edit_hotkey + "\"" : "null");
}

// Shared by every test in this file: compare increments compared for each input and accepted for
// each input the old reader takes.
int compared = 0, accepted = 0;

// On a mismatch, ASSERT_EQ returns only from compare, not from the calling test, so the generated
// loop checks HasFatalFailure after each call.
void compare(const std::string& input) {
    ++compared;
    auto a = old_settings::parse(bytes(input));
    auto b = zandrel::parse_settings(bytes(input));
    if (a) ++accepted;
    ASSERT_EQ(show(a), show(b)) << "input: " << ::testing::PrintToString(input);
}

struct Gen {
    // The caller supplies the seed; the same seed yields the same sequence of documents.
    std::mt19937_64 rng;
    // Uniform over 0 to n-1 inclusive.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    // Picks one element of a built-in array, with N deduced from the array's type.
    template <class T, size_t N>
    const T& one(const T (&a)[N]) {
        return a[pick(N)];
    }

    // Usually one of the listed spellings, valid and not, including values beyond a double's range
    // that a reader only has to skip. One time in six, a run of 300 to 499 nines replaces it.
    std::string number() {
        static const char* const n[] = {"0",
                                        "-0",
                                        "1",
                                        "-1",
                                        "12.5",
                                        "1e5",
                                        "1E+2",
                                        "-3e-2",
                                        "1e400",
                                        "-1e400",
                                        "1e-400",
                                        "01",
                                        "1.",
                                        "1e",
                                        "-",
                                        ".5",
                                        "+1",
                                        "0x10",
                                        "1.5e308",
                                        "18446744073709551616",
                                        "9223372036854775808",
                                        "-9223372036854775809",
                                        "1.0e+"};
        std::string s = one(n);
        // For the sign, 1 + pick(2) builds "-" or "--", and substr(0, pick(2)) keeps either
        // nothing or the first character. The prefix is therefore "" or "-", never "--"; for
        // example, length 2 and cut 1 give "-".
        if (pick(6) == 0)
            s = std::string(1 + pick(2), '-').substr(0, pick(2)) +
                std::string(300 + pick(200), '9');
        return s;
    }
    // Concatenates zero to three fragments: plain text, every JSON escape, broken escapes and
    // surrogate escapes, raw control bytes and raw multi-byte sequences. A quoted body therefore
    // probes both escape decoding and the byte checks.
    std::string string_body() {
        static const char* const parts[] = {"a",
                                            "Ctrl+KeyA",
                                            "\\\"",
                                            "\\\\",
                                            "\\/",
                                            "\\b",
                                            "\\f",
                                            "\\n",
                                            "\\r",
                                            "\\t",
                                            "\\u00e9",
                                            "\\u0000",
                                            "\\ud83d\\ude00",
                                            "\\ud800",
                                            "\\udc00",
                                            "\\ud800\\u0041",
                                            "\\uZZZZ",
                                            "\\x",
                                            "\\",
                                            "\xC3\xA9",
                                            "\xD0\xB9",
                                            "\xE2\x82\xAC",
                                            "\xF0\x9F\x98\x80",
                                            "\xC0\x80",
                                            "\xC3",
                                            "\x80",
                                            "\xED\xA0\x80",
                                            "\xF4\x90\x80\x80",
                                            "\xEF\xBF\xBF",
                                            "\x01",
                                            "\x1f",
                                            "\x7f",
                                            "\t",
                                            "\xFF",
                                            "\xE0\x80\xAF",
                                            "\xF0\x8F\xBF\xBF",
                                            " ",
                                            "\"",
                                            "\xC2\x80",
                                            "\xF4\x8F\xBF\xBF"};
        std::string s;
        for (size_t i = pick(4); i > 0; --i) s += one(parts);
        return s;
    }
    std::string key() {
        static const char* const k[] = {"closeToTray",  "editHotkey",       "CloseToTray", "x", "",
                                        "closeToTray ", "edit\\u0048otkey", "closeToTray"};
        // Seven times in eight it returns a key from the list, where closeToTray appears twice and
        // so comes up twice as often; otherwise it returns an arbitrary string body.
        return pick(8) ? one(k) : string_body();
    }
    std::string ws() {
        static const char* const w[] = {"", "", "", " ", "\n", "\t", "\r\n", "\x0b", "\xC2\xA0"};
        // Nine times in ten this is empty; otherwise it is one list entry, which may itself be
        // empty. Most separators are absent, and the rest test which bytes count as white space.
        return pick(10) ? "" : one(w);
    }
    std::string value(int depth) {
        // Below depth 7 all nine kinds can be drawn; at depth 7 and deeper only 0 to 5 can, and
        // those are all scalars, so recursion ends. Strings and arrays each take two of the nine
        // slots, objects one.
        switch (pick(depth > 6 ? 6 : 9)) {
            case 0:
                return "null";
            case 1:
                return pick(2) ? "true" : "false";
            case 2:
                return number();
            case 3:
            case 4:
                return "\"" + string_body() + "\"";
            case 5: {
                static const char* const lit[] = {"nul",    "True", "tru",
                                                  "falsey", "NaN",  "undefined"};
                // Three times in four this is a valid null; otherwise it is a misspelled or
                // non-JSON literal.
                return pick(4) ? "null" : one(lit);
            }
            case 6:
            case 7: {
                std::string s = "[" + ws();
                for (size_t n = pick(4), i = 0; i < n; ++i)
                    s += (i ? "," : "") + ws() + value(depth + 1) + ws();
                return s + "]";
            }
            default: {
                std::string s = "{" + ws();
                for (size_t n = pick(4), i = 0; i < n; ++i)
                    s += (i ? "," : "") + ws() + "\"" + key() + "\"" + ws() + ":" + ws() +
                         value(depth + 1);
                return s + "}";
            }
        }
    }
    // Leans toward the values the two known fields take: null, true, false and a string each get
    // one of six draws, and the remaining two fall back to any value.
    std::string field_value() {
        switch (pick(6)) {
            case 0:
                return "null";
            case 1:
                return "true";
            case 2:
                return "false";
            case 3:
                return "\"" + string_body() + "\"";
            default:
                return value(1);
        }
    }
    // Two times in three the document is an object; of the rest, three in four are arrays, and the
    // others are a single bare value. White space may then wrap the result.
    std::string document() {
        std::string s;
        if (pick(3)) {
            s = "{" + ws();
            for (size_t n = pick(5), i = 0; i < n; ++i)
                s += (i ? "," : "") + ws() + "\"" + key() + "\"" + ws() + ":" + ws() +
                     (pick(2) ? field_value() : value(1)) + ws();
            s += "}";
        } else if (pick(4)) {
            s = "[" + ws();
            for (size_t n = pick(4), i = 0; i < n; ++i)
                s += (i ? "," : "") + ws() + field_value() + ws();
            s += "]";
        } else {
            s = value(0);
        }
        s = ws() + s + ws();
        // Damage now and then.
        static const char* const junk[] = {
            "{", "}", "[", "]", ",",  ":", "\"", "\\", "\0", " ", "\xEF\xBB\xBF",
            "x", "0", "e", "-", "\n", "/", "*"};
        // One document in three gets one to three random edits, each an insert, an erase or a
        // one-byte overwrite. The position may equal the size, which only insert can use, so erase
        // and overwrite are guarded.
        for (size_t m = pick(3) == 0 ? 1 + pick(3) : 0; m > 0 && !s.empty(); --m) {
            const size_t at = pick(s.size() + 1);
            std::string j = one(junk);
            // The "\0" entry converts to an empty string, so it is replaced here by a real
            // one-byte NUL; otherwise inserting it would add nothing.
            if (j.empty()) j = std::string(1, '\0');
            switch (pick(3)) {
                case 0:
                    s.insert(at, j);
                    break;
                case 1:
                    if (at < s.size()) s.erase(at, 1);
                    break;
                default:
                    if (at < s.size()) s[at] = j[0];
                    break;
            }
        }
        return s;
    }
};

TEST(SettingsDifferential, CorpusAndHandPickedCases) {
    // Each corpus directory whose name starts with "settings" is walked recursively. Every regular
    // file in it is read in binary mode, so bytes reach both readers untranslated.
    for (const auto& dir : std::filesystem::directory_iterator(ZANDREL_SOURCE_DIR "/fuzz/corpus")) {
        if (!dir.path().filename().string().starts_with("settings")) continue;
        for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (!file.is_regular_file()) continue;
            std::ifstream in(file.path(), std::ios::binary);
            compare(std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    // 100000 levels of nested empty arrays. The cases below place this before a field, alone, at
    // the top level and unclosed, so deep skipping is compared in each position.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Explicit lengths such as ("{}\0", 3) keep embedded NUL bytes that a C-string constructor
    // would drop. The other cases pair out-of-range numbers with a neighbouring error, or test
    // byte-order marks, comments and empty or blank input.
    for (const std::string& s : {
             std::string(R"({"x":)") + deep + R"(,"closeToTray":false})",
             std::string(R"({"x":)") + deep + "}",
             std::string("[") + deep + "]",
             std::string(R"({"x":)") + std::string(100000, '[') + "}",
             std::string(R"({"x":[1e400,{"y":-1e999}],"closeToTray":false})"),
             std::string(R"({"x":1e400,"closeToTray":0})"),
             std::string(R"({"x":"1e400","closeToTray":false,"editHotkey":"a"})"),
             std::string(R"({"x":1e400 "y"})"),
             std::string(R"(1e400)"),
             std::string(R"([1e400])"),
             std::string(R"({"closeToTray":1e400})"),
             std::string(R"({"a":true1e400})"),
             std::string(R"({"a":[1e400-1]})"),
             std::string(R"({"a":"\"1e400", "b":1e400})"),
             std::string("{\"a\":1e400,\"b\":\"\x01\"}"),
             std::string("{\"a\":1e400,\"b\":01}"),
             std::string(R"({"a":1e400,"editHotkey":"x\"1e400"})"),
             std::string(R"({"a":)") + std::string(400, '9') + R"(,"editHotkey":"z"})",
             std::string("\xEF\xBB\xBF{}"),
             std::string(" \xEF\xBB\xBF{}"),
             std::string("{}\0", 3),
             std::string("{\"a\":\"\0\"}", 8),
             std::string(""),
             std::string("   "),
             std::string("{\"a\":1}/**/"),
             std::string("{\"a\":1}//"),
             std::string("\xEF"),
         }) {
        compare(s);
    }
}

TEST(SettingsDifferential, GeneratedInputs) {
    // A fixed seed keeps the 200000 documents identical from run to run, so a reported input can
    // be reproduced.
    Gen gen{std::mt19937_64(20240611)};
    for (int i = 0; i < 200000; ++i) {
        compare(gen.document());
        // Stops at the first mismatch, since the failed ASSERT only left compare.
        if (HasFatalFailure()) return;
    }
    // The accepted count shows how much of the generated input is valid enough to reach the field
    // rules.
    std::printf("compared %d inputs, %d accepted\n", compared, accepted);
}

}  // namespace
