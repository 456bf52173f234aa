/*
 * Parses the update server's JSON release answer into a ReleaseManifest and picks its download for
 * this platform. parse_release_manifest requires a semantic version and accepts optional notes and
 * an RFC 3339 pub_date. It reads downloads either as a `platforms` object keyed by target or as
 * url and signature on the root itself. pick then tries the caller's target keys in order against
 * that map.
 */
#include "shell/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include "shell/text/json.h"

namespace shell {

namespace {

using nlohmann::json;

// Two digits at text[at], in [low, high].
std::optional<int> two_digits(std::string_view text, size_t at, int low, int high) {
    // E.g. two_digits("07", 0, 1, 12) gives 7; "13" with the same range, a non-digit, or text
    // ending before two characters gives none.
    if (at + 2 > text.size()) return std::nullopt;
    char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    int value = (a - '0') * 10 + (b - '0');
    if (value < low || value > high) return std::nullopt;
    return value;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: year 2000 is leap, 1900 is not. month must be 1 to 12, which the caller
    // ensures by checking it first.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Absent and null both give an empty string, so callers that must tell an empty value from a
// missing one look the key up again.
Result<std::string> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
        return fail(std::string("invalid type for `") + key + "`: expected a string");
    }
    return it->get<std::string>();
}

Result<ReleaseDownload> download_of(const json& object, const std::string& where) {
    if (!object.is_object()) return fail("invalid type for " + where + ": expected an object");
    ReleaseDownload out;
    // Both fields are required strings; the first one missing or mistyped ends parsing, naming the
    // key and where.
    for (auto [key, field] : {std::pair{"url", &out.url}, {"signature", &out.signature}}) {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) {
            return fail(std::string("the `") + key + "` field was not set on " + where);
        }
        if (!it->is_string()) {
            return fail(std::string("invalid type for `") + key + "` on " + where +
                        ": expected a string");
        }
        *field = it->get<std::string>();
    }
    return out;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    if (t.size() < 20) return false;
    // 20 characters is the shortest form, seconds followed by Z; the year's four digits are
    // checked before they are read as a number.
    for (size_t i = 0; i < 4; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    auto month = two_digits(t, 5, 1, 12);
    if (t[4] != '-' || !month || t[7] != '-') return false;
    // The day's upper bound follows year and month, so day 29 of month 2 passes only in a leap
    // year.
    auto day = two_digits(t, 8, 1, days_in_month(year, *month));
    if (!day || (t[10] != 'T' && t[10] != 't')) return false;
    // Seconds may be 60, for a leap second.
    if (!two_digits(t, 11, 0, 23) || t[13] != ':' || !two_digits(t, 14, 0, 59) || t[16] != ':' ||
        !two_digits(t, 17, 0, 60)) {
        return false;
    }
    size_t at = 19;
    // A fraction needs at least one digit and takes any number of them.
    if (t[at] == '.') {
        size_t digits = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        if (at == digits) return false;
    }
    if (at == t.size()) return false;
    if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
    if (t[at] != '+' && t[at] != '-') return false;
    // A numeric offset must be exactly sign, HH, ':' and MM, and must end the text.
    return at + 6 == t.size() && two_digits(t, at + 1, 0, 23) && t[at + 3] == ':' &&
           two_digits(t, at + 4, 0, 59);
}

Result<ReleaseManifest> parse_release_manifest(std::string_view text) {
    auto parsed_root = parse_json(text);
    if (!parsed_root) return fail("the update server's answer is not JSON");
    const json& root = *parsed_root;
    if (!root.is_object()) return fail("the update server's answer is not a JSON object");

    ReleaseManifest out;
    auto version = root.find("version");
    if (version == root.end() || !version->is_string()) {
        return fail("the `version` field was not set on the updater response");
    }
    // Any number of leading 'v's is dropped before semantic-version parsing; the error quotes the
    // original text.
    std::string_view version_text = version->get_ref<const std::string&>();
    while (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto parsed = Version::parse(version_text);
    if (!parsed) {
        return fail("invalid value for `version`: " + version->get<std::string>() +
                    " is not a semantic version");
    }
    out.version = *parsed;

    auto notes = optional_text(root, "notes");
    if (!notes) return notes.error();
    // Notes are set only when present and non-null, so an empty string still counts as given.
    if (root.contains("notes") && !root["notes"].is_null()) out.notes = *notes;

    auto date = optional_text(root, "pub_date");
    // A non-string pub_date is reported with this message rather than optional_text's.
    if (!date) return fail("invalid value for `pub_date`: expected an RFC 3339 date-time text");
    if (root.contains("pub_date") && !root["pub_date"].is_null()) {
        if (!is_rfc3339_date_time(*date)) {
            return fail("invalid value for `pub_date`: " + *date + " is not an RFC 3339 date-time");
        }
        out.pub_date = *date;
    }

    auto platforms = root.find("platforms");
    if (platforms != root.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return fail("invalid type for `platforms`: expected an object");
        }
        std::map<std::string, ReleaseDownload> map;
        // Each platform entry must hold url and signature; one bad entry fails the whole manifest.
        for (const auto& [key, entry] : platforms->items()) {
            auto download = download_of(entry, "the `platforms` entry `" + key + "`");
            if (!download) return download.error();
            map.emplace(key, std::move(*download));
        }
        out.downloads = std::move(map);
    } else {
        // Without a platforms object the root itself must carry url and signature, giving one
        // download for every target.
        auto download = download_of(root, "the updater response");
        if (!download) return download.error();
        out.downloads = std::move(*download);
    }
    return out;
}

Result<ReleaseDownload> ReleaseManifest::pick(const std::vector<std::string>& target_keys) const {
    // A flat download is returned whatever the keys are.
    if (const auto* flat = std::get_if<ReleaseDownload>(&downloads)) return *flat;
    const auto& map = std::get<0>(downloads);
    for (const auto& key : target_keys) {
        if (auto it = map.find(key); it != map.end()) return it->second;
    }
    // The error names the last key, the plain target when the keys come from linux_target_keys;
    // with no keys the name is empty.
    return fail("the platform `" + (target_keys.empty() ? std::string() : target_keys.back()) +
                "` was not found on the response `platforms` object");
}

}  // namespace shell
