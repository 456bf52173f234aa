#include "shell/text/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace shell {
namespace {

using nlohmann::json;

// JSON text with unpaired surrogate escapes turned into U+FFFD, as a browser's USVString does
// (nlohmann::json refuses them).
std::string replace_lone_surrogates(const std::string& text) {
    auto surrogate = [&](size_t i, unsigned lo, unsigned hi) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
        return v >= lo && v <= hi;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] != 'u') {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        if (surrogate(i, 0xD800, 0xDBFF) && surrogate(i + 6, 0xDC00, 0xDFFF)) {
            out.append(text, i, 12);
            i += 12;
        } else if (surrogate(i, 0xD800, 0xDFFF)) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out.append(text, i, 6);
            i += 6;
        }
    }
    return out;
}

}  // namespace

nlohmann::json load_wpt_url_data(const std::string& name) {
    std::ifstream file(std::string(ZANDREL_TESTDATA) + "/wpt-url/" + name);
    EXPECT_TRUE(file) << name;
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(replace_lone_surrogates(text.str()));
}

namespace {

std::string port_text(const Url& url) {
    return url.port() ? std::to_string(*url.port()) : std::string();
}

std::string host_with_port(const Url& url) {
    std::string host = url.host().value_or("");
    if (url.port()) host += ":" + port_text(url);
    return host;
}

std::string prefixed(const char* prefix, const std::optional<std::string>& part) {
    return part && !part->empty() ? prefix + *part : std::string();
}

struct Differences {
    std::map<std::string, std::string> failed;  // input -> what differed

    void check(const std::string& label, const std::map<std::string, std::string>& known,
               size_t total) {
        std::cout << label << ": " << total - failed.size() << "/" << total << " passed"
                  << (known.empty()
                          ? ""
                          : " (" + std::to_string(known.size()) + " known differences of libidn2)")
                  << std::endl;
        for (const auto& [input, what] : failed)
            EXPECT_TRUE(known.count(input)) << label << " " << json(input).dump() << ": " << what;
        for (const auto& [input, reason] : known)
            EXPECT_TRUE(failed.count(input))
                << label << " " << json(input).dump() << " listed as a difference but passes";
    }
};

// Where libidn2 (2.3.3) and UTS #46 as the URL Standard runs it part ways. Each entry fails here
// for that reason alone; anything else that fails, or an entry that starts passing, fails the test.
constexpr const char* kDisallowed =
    "libidn2 refuses a code point UTS #46 accepts: it applies IDNA2008's DISALLOWED property "
    "(symbols, emoji, default ignorables) and its Unicode tables are older";
constexpr const char* kDnsLength =
    "libidn2 limits an encoded label to 63 octets (VerifyDnsLength), which the URL Standard turns "
    "off";
constexpr const char* kHyphens =
    "libidn2 applies CheckHyphens to a non-ASCII label, which the URL Standard turns off";
constexpr const char* kSharpS =
    "libidn2 maps U+1E9E to \"ss\"; UTS #46 since Unicode 15.1 maps it to U+00DF";
constexpr const char* kUnassigned =
    "libidn2's Unicode tables lack a code point that a later Unicode version assigned";

const std::map<std::string, std::string> kUrlKnown = {
    {"ftp://%e2%98%83", kDisallowed},
    {"https://%e2%98%83", kDisallowed},
};

TEST(UrlTestData, EveryCaseOfTheWebPlatformTests) {
    json cases = load_wpt_url_data("urltestdata.json");
    Differences diff;
    size_t total = 0;
    for (const json& c : cases) {
        if (!c.is_object()) continue;
        ++total;
        std::string input = c["input"];
        std::optional<Url> base;
        if (!c["base"].is_null()) {
            base = Url::parse(c["base"].get<std::string>());
            if (!base) {
                diff.failed[input] = "base does not parse";
                continue;
            }
        }
        auto url = Url::parse(input, base ? &*base : nullptr);
        bool failure = c.value("failure", false);
        if (failure || !url) {
            if (failure != !url) diff.failed[input] = failure ? "parsed: " + url->href() : "failed";
            continue;
        }
        std::string what;
        auto field = [&](const char* name, const std::string& actual) {
            if (c.contains(name) && c[name] != actual)
                what += std::string(name) + " " + actual + " != " + c[name].dump() + "; ";
        };
        field("href", url->href());
        field("protocol", url->scheme() + ":");
        field("username", url->username());
        field("password", url->password());
        field("host", host_with_port(*url));
        field("hostname", url->host().value_or(""));
        field("port", port_text(*url));
        field("pathname", url->path());
        field("search", prefixed("?", url->query()));
        field("hash", prefixed("#", url->fragment()));
        field("origin", url->origin().serialize());
        if (!what.empty()) diff.failed[input] = what;
    }
    diff.check("urltestdata", kUrlKnown, total);
}

// Host tests: "https://" + input + "/x" parses to that host, or fails when output is null.
void check_hosts(const char* file, const std::map<std::string, std::string>& known) {
    json cases = load_wpt_url_data(file);
    Differences diff;
    size_t total = 0;
    for (const json& c : cases) {
        if (!c.is_object()) continue;
        std::string input = c["input"];
        if (input.empty()) continue;  // no URL carries an empty host
        ++total;
        auto url = Url::parse("https://" + input + "/x");
        if (c["output"].is_null()) {
            if (url) diff.failed[input] = "parsed: " + url->href();
            continue;
        }
        std::string output = c["output"];
        if (!url) {
            diff.failed[input] = "failed";
        } else if (url->host() != output || host_with_port(*url) != output || url->path() != "/x" ||
                   url->href() != "https://" + output + "/x") {
            diff.failed[input] = url->href() + " != " + output;
        }
    }
    diff.check(file, known, total);
}

const std::map<std::string, std::string> kToAsciiKnown = {
    {"-†", kDisallowed},
    {"a†--", kDisallowed},
    {"look\u180Eout.net", kDisallowed},
    {"look\u206Bout.net", kDisallowed},
    {"www.lookout‧net", kDisallowed},
    {"x01234567890123456789012345678901234567890123456789012345678901†", kDisallowed},
    {"Ӏ.com", kDisallowed},
    {"Ↄ.com", kDisallowed},
    {"♥.net", kDisallowed},
    {"\U0002F868.com", kDisallowed},
    {"ẞ.com", kSharpS},
    {"ẞ.foo.com", kSharpS},
};

const std::map<std::string, std::string> kIdnaKnown = {
    {"-。⺐", kDisallowed},
    {"-｡⺐", kDisallowed},
    {"-𐋷\U00016F91。\U000E01AC", kDisallowed},
    {"1\U0001DA19⸖.", kDisallowed},
    {"84𝈻.𐋵⛧", kDisallowed},
    {"9隁⯮.", kDisallowed},
    {"=\u0338.\U0001F7B36", kDisallowed},
    {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kDisallowed},
    {"=\u0338\u3002\U0001F7B36", kDisallowed},
    {"=\u0338\u3002\U0001F7B3\U0001D7F2", kDisallowed},
    {"SS.𐋳Ⴌ\u0FB8", kDisallowed},
    {"SS。𐋳Ⴌ\u0FB8", kDisallowed},
    {"SS\uAAF6ᢥ.⊶ჁႶ", kDisallowed},
    {"SS｡𐋳Ⴌ\u0FB8", kDisallowed},
    {"Ss.𐋳Ⴌ\u0FB8", kDisallowed},
    {"Ss。𐋳Ⴌ\u0FB8", kDisallowed},
    {"Ss\uAAF6ᢥ.⊶Ⴡⴖ", kDisallowed},
    {"Ss｡𐋳Ⴌ\u0FB8", kDisallowed},
    {"ss.𐋳ⴌ\u0FB8", kDisallowed},
    {"ss。𐋳ⴌ\u0FB8", kDisallowed},
    {"ss\uAAF6ᢥ.⊶ⴡⴖ", kDisallowed},
    {"ss｡𐋳ⴌ\u0FB8", kDisallowed},
    {"¡", kDisallowed},
    {"ß.𐋳ⴌ\u0FB8", kDisallowed},
    {"ß。𐋳Ⴌ\u0FB8", kDisallowed},
    {"ß。𐋳ⴌ\u0FB8", kDisallowed},
    {"ß｡𐋳Ⴌ\u0FB8", kDisallowed},
    {"ß｡𐋳ⴌ\u0FB8", kDisallowed},
    {"Σ.فمي🞛1.", kDisallowed},
    {"ΣჅ.ݚ", kDisallowed},
    {"ΣჅ。ݚ", kDisallowed},
    {"ς.فمي🞛1.", kDisallowed},
    {"ςჅ。ݚ", kDisallowed},
    {"σ.فمي🞛1.", kDisallowed},
    {"ڹ.ᡳ\u115F", kDisallowed},
    {"ڹ．ᡳ\u115F", kDisallowed},
    {"ࢻ.Ⴃ\U0001E012", kDisallowed},
    {"\u10A1\u755D.<\u0338", kDisallowed},
    {"Ⴁ畝.≮", kDisallowed},
    {"\u10B5.\u06F0<\u0338SS\u0745", kDisallowed},
    {"\u10B5.\u06F0<\u0338Ss\u0745", kDisallowed},
    {"Ⴕ.۰≮SS\u0745", kDisallowed},
    {"Ⴕ.۰≮Ss\u0745", kDisallowed},
    {"\u10B5\u3002\u06F0<\u0338SS\u0745", kDisallowed},
    {"\u10B5\u3002\u06F0<\u0338Ss\u0745", kDisallowed},
    {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kDisallowed},
    {"Ⴕ。۰≮SS\u0745", kDisallowed},
    {"Ⴕ。۰≮Ss\u0745", kDisallowed},
    {"Ⴕ。۰≮ß\u0745", kDisallowed},
    {"Ⴖ\u0366.", kDisallowed},
    {"Ⴚ.Σ", kDisallowed},
    {"Ⴚ.ς", kDisallowed},
    {"Ⴚ.σ", kDisallowed},
    {"Ⴚ𐋸.5ퟶ\u103A", kDisallowed},
    {"Ⴚ𐋸\U000E0104。5ퟶ\u103A", kDisallowed},
    {"Ⴚ𐋸\U000E0104。𝟝ퟶ\u103A", kDisallowed},
    {"ჁႱ6\u0318.SS\u1B03", kDisallowed},
    {"ჁႱ6\u0318。SS\u1B03", kDisallowed},
    {"ჁႱ6\u0318。ß\u1B03", kDisallowed},
    {"Ⴡⴑ6\u0318.Ss\u1B03", kDisallowed},
    {"Ⴡⴑ6\u0318。Ss\u1B03", kDisallowed},
    {"ᚭ.𝌠SS\U00016AF1", kDisallowed},
    {"ᚭ.𝌠Ss\U00016AF1", kDisallowed},
    {"ᚭ.𝌠ss\U00016AF1", kDisallowed},
    {"ᚭ.𝌠ß\U00016AF1", kDisallowed},
    {"ᚭ。𝌠SS\U00016AF1", kDisallowed},
    {"ᚭ。𝌠Ss\U00016AF1", kDisallowed},
    {"ᚭ。𝌠ss\U00016AF1", kDisallowed},
    {"ᚭ。𝌠ß\U00016AF1", kDisallowed},
    {"ᚭ｡𝌠SS\U00016AF1", kDisallowed},
    {"ᚭ｡𝌠Ss\U00016AF1", kDisallowed},
    {"ᚭ｡𝌠ss\U00016AF1", kDisallowed},
    {"ᚭ｡𝌠ß\U00016AF1", kDisallowed},
    {"\u17B4.\u110D\u1170\u11AE-", kDisallowed},
    {"\u17B4.쮇-", kDisallowed},
    {"\u1859.>\u0338\U000102F2=\u0338", kDisallowed},
    {"ᡙ.≯𐋲≠", kDisallowed},
    {"᧚", kDisallowed},
    {"\u2132\u17D2.=\u0338", kDisallowed},
    {"Ⅎ\u17D2.≠", kDisallowed},
    {"≠.🞳6", kDisallowed},
    {"≠ᢙ≯.솣-ᡴႠ", kDisallowed},
    {"≠。🞳6", kDisallowed},
    {"≠。🞳𝟲", kDisallowed},
    {"☕", kDisallowed},
    {"ⴚ𐋸.5ퟶ\u103A", kDisallowed},
    {"ⴚ𐋸\U000E0104。5ퟶ\u103A", kDisallowed},
    {"ⴚ𐋸\U000E0104。𝟝ퟶ\u103A", kDisallowed},
    {"\u3002\u3002\u10A3>\u0338", kDisallowed},
    {"。。Ⴃ≯", kDisallowed},
    {"攌\uABED.ᢖ-Ⴘ", kDisallowed},
    {"ꗷ\U00011180.ݝ𐩒", kDisallowed},
    {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kDisallowed},
    {"ꡆ。Ↄ\u0FB5놮-", kDisallowed},
    {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kDisallowed},
    {"꧐Ӏ\u1BAA\u08F6.눵", kDisallowed},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kDisallowed},
    {"꧐Ӏ\u1BAA\u08F6．눵", kDisallowed},
    {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kDisallowed},
    {"𐋷.", kDisallowed},
    {"𐩗.ႩႵ", kDisallowed},
    {"𐩗.Ⴉⴕ", kDisallowed},
    {"𐩗.ⴉⴕ", kDisallowed},
    {"\U0001D175。9\U0001E008䬺1.", kDisallowed},
    {"𞤃.ᡄႮ", kDisallowed},
    {"𞤃\U000E016E.ᡄႮ", kDisallowed},
    {"𞤃\U000E016E．ᡄႮ", kDisallowed},
    {"𞤕.𐮐𞢁𐹠ؤ", kDisallowed},
    {"\U0001E915.\U00010B90\U0001E881\U00010E60\u0648\u0654", kDisallowed},
    {"𞤥.ᡄႮ", kDisallowed},
    {"𞤥\U000E016E.ᡄႮ", kDisallowed},
    {"𞤥\U000E016E．ᡄႮ", kDisallowed},
    {"𞤷.𐮐𞢁𐹠ؤ", kDisallowed},
    {"\U0001E937.\U00010B90\U0001E881\U00010E60\u0648\u0654", kDisallowed},
    {"\U0001F0B4\u10AB.<\u0338", kDisallowed},
    {"🂴Ⴋ.≮", kDisallowed},
    {"\U0001F0B4\u2D0B.<\u0338", kDisallowed},
    {"🂴ⴋ.≮", kDisallowed},
    {"🕼.", kDisallowed},
    {"🕼.\u1160", kDisallowed},
    {"🕼．\uFFA0", kDisallowed},
    {"\U0003293120.音.ꡦ1.", kDisallowed},
    {"\U00032B9A9ꍩ\u17D3.SS", kDisallowed},
    {"\U00032B9A9ꍩ\u17D3.ss", kDisallowed},
    {"\U000E0193⛏-。ꡒ", kDisallowed},
    {"1."
     "ASSBCSSSSSSSSD\u03A3\u03A3SSSSSSSSSSSSSSSSESSSSSSSSSSSSSSSSSSSSXSSSSSSSSSSSSSSSSSSSSYSSSSSSSS"
     "SSSSSSSS\u0302SSZ",
     kDnsLength},
    {"1."
     "ASSBCSSSSSSSSDΣΣSSSSSSSSSSSSSSSSESSSSSSSSSSSSSSSSSSSSXSSSSSSSSSSSSSSSSSSSSYSSSSSSSSSSSSSSSŜSS"
     "Z",
     kDnsLength},
    {"1."
     "Assbcssssssssd\u03C3\u03C3ssssssssssssssssessssssssssssssssssssxssssssssssssssssssssyssssssss"
     "ssssssss\u0302ssz",
     kDnsLength},
    {"1."
     "Assbcssssssssdσσssssssssssssssssessssssssssssssssssssxssssssssssssssssssssysssssssssssssssŝss"
     "z",
     kDnsLength},
    {"1."
     "assbcssssssssd\u03C3\u03C3ssssssssssssssssessssssssssssssssssssxssssssssssssssssssssyssssssss"
     "ssssssss\u0302ssz",
     kDnsLength},
    {"1."
     "assbcssssssssdσσssssssssssssssssessssssssssssssssssssxssssssssssssssssssssysssssssssssssssŝss"
     "z",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890A\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "123456789012345678901234567890123456789012345678901234567890B",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890A\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "123456789012345678901234567890123456789012345678901234567890b",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890A\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789A",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890A\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789A.",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890A\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890A\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a.",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890a\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "123456789012345678901234567890123456789012345678901234567890b",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890a\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890a\u03081234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a.",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890Ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "123456789012345678901234567890123456789012345678901234567890B",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890Ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "123456789012345678901234567890123456789012345678901234567890b",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890Ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789A",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890Ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789A.",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890Ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890Ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a.",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "123456789012345678901234567890123456789012345678901234567890b",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a",
     kDnsLength},
    {"123456789012345678901234567890123456789012345678901234567890123."
     "1234567890ä1234567890123456789012345678901234567890123456."
     "123456789012345678901234567890123456789012345678901234567890123."
     "12345678901234567890123456789012345678901234567890123456789a.",
     kDnsLength},
    {"1234567890A\u03081234567890123456789012345678901234567890123456", kDnsLength},
    {"1234567890a\u03081234567890123456789012345678901234567890123456", kDnsLength},
    {"1234567890Ä1234567890123456789012345678901234567890123456", kDnsLength},
    {"1234567890ä1234567890123456789012345678901234567890123456", kDnsLength},
    {"A.B..-Q--A\u0308-.E", kHyphens},
    {"A.B..-Q--Ä-.E", kHyphens},
    {"A.b..-Q--A\u0308-.E", kHyphens},
    {"A.b..-Q--Ä-.E", kHyphens},
    {"a.b..-q--a\u0308-.e", kHyphens},
    {"a.b..-q--ä-.e", kHyphens},
    {"ᢌ.-\u085A", kHyphens},
    {"ᢌ．-\u085A", kHyphens},
    {"\uA846\u3002\u2184\u0FB5\u1102\u116A\u11C1-", kHyphens},
    {"ꡆ。ↄ\u0FB5놮-", kHyphens},
    {"\U000E013D-.-\u0DCA", kHyphens},
    {"\U000E013D-．-\u0DCA", kHyphens},
    {"FAẞ.DE", kSharpS},
    {"FAẞ.de", kSharpS},
    {"㨛𘱎.。7\u0D01", kUnassigned},
};

TEST(UrlTestData, ToAscii) {
    check_hosts("toascii.json", kToAsciiKnown);
}

TEST(UrlTestData, IdnaTestV2) {
    check_hosts("IdnaTestV2.json", kIdnaKnown);
}

TEST(Url, Components) {
    auto url = Url::parse("HTTPS://us%65r:pa ss@EXAMPLE.com:8080/p/./a/../t?q=1 2#frag ment");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://us%65r:pa%20ss@example.com:8080/p/t?q=1%202#frag%20ment");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "us%65r");
    EXPECT_EQ(url->password(), "pa%20ss");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->port_or_default(), 8080);
    EXPECT_EQ(url->path(), "/p/t");
    EXPECT_EQ(url->query(), "q=1%202");
    EXPECT_EQ(url->fragment(), "frag%20ment");
    EXPECT_EQ(url->href_without_fragment(), "https://us%65r:pa%20ss@example.com:8080/p/t?q=1%202");
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());
}

TEST(Url, NullAndEmptyComponentsDiffer) {
    struct Case {
        const char* input;
        std::optional<std::string> host, query, fragment;
        std::optional<uint16_t> port;
        uint16_t port_or_default;
    };
    const Case cases[] = {
        {"https://a.test:443/", "a.test", std::nullopt, std::nullopt, std::nullopt, 443},
        {"https://a.test/?#", "a.test", "", "", std::nullopt, 443},
        {"file:///tmp/x", "", std::nullopt, std::nullopt, std::nullopt, 0},
        {"mailto:someone@a.test", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {"foo://h:21/", "h", std::nullopt, std::nullopt, 21, 21},
        {"ftp://h:21/", "h", std::nullopt, std::nullopt, std::nullopt, 21},
    };
    for (const Case& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->host(), c.host) << c.input;
        EXPECT_EQ(url->query(), c.query) << c.input;
        EXPECT_EQ(url->fragment(), c.fragment) << c.input;
        EXPECT_EQ(url->port(), c.port) << c.input;
        EXPECT_EQ(url->port_or_default(), c.port_or_default) << c.input;
    }
    EXPECT_TRUE(Url::parse("mailto:someone@a.test")->has_opaque_path());
    EXPECT_EQ(Url::parse("mailto:someone@a.test")->path(), "someone@a.test");
}

TEST(Url, RelativeToAStringBase) {
    EXPECT_EQ(Url::parse("../x?y", "https://a.test/b/c/d")->href(), "https://a.test/b/x?y");
    EXPECT_EQ(Url::parse("login.html#waiting", "zandrel://localhost/bar.html")->href(),
              "zandrel://localhost/login.html#waiting");
    EXPECT_FALSE(Url::parse("x", "not a url"));
    EXPECT_FALSE(Url::parse("x", std::string_view("")));
}

TEST(Url, BadInputFailsOrIsEncoded) {
    // Invalid UTF-8 becomes U+FFFD, as a decoder would make it.
    EXPECT_EQ(Url::parse("https://a.test/\xff\xc3")->path(), "/%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(Url::parse("https://a.test/?\xed\xa0\x80")->query(), "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    const char* failures[] = {
        "",
        "   ",
        "https://",
        "https://\xff/",
        "https://a.test:65536/",
        "https://a.test:99999999999999999999/",
        "https://%00/",
        "https://[::1/",
        "https://[1:2:3:4:5:6:7:8:9]/",
        "https://256.0.0.1/",
        "https://0x100000000/",
        "no-scheme",
        "https://a b/",
        "https://xn--a.\xc3\xa9/",
    };
    for (const char* input : failures) EXPECT_FALSE(Url::parse(input)) << input;
    std::string long_host(100000, 'a');
    EXPECT_TRUE(Url::parse("https://" + long_host + "/"));
    EXPECT_FALSE(Url::parse(std::string_view("https://a\0b/", 12)));
}

TEST(Origin, SerializesTupleAndOpaqueOrigins) {
    struct Case {
        const char* input;
        const char* origin;
    };
    const Case cases[] = {
        {"https://Zandrel.test:443/dashboard?x#y", "https://zandrel.test"},
        {"https://zandrel.test:8443/", "https://zandrel.test:8443"},
        {"http://[0:0::1]:8080/", "http://[::1]:8080"},
        {"wss://h.test/", "wss://h.test"},
        {"https://b\xc3\xbc"
         "cher.example/",
         "https://xn--bcher-kva.example"},
        {"blob:https://a.test/uuid", "https://a.test"},
        {"blob:ws://a.test/uuid", "null"},
        {"data:text/plain,x", "null"},
        {"about:blank", "null"},
        {"file:///etc/hosts", "null"},
        {"zandrel://localhost/bar.html", "null"},
    };
    for (const Case& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->origin().serialize(), c.origin) << c.input;
    }
}

TEST(Origin, SameOriginComparesSchemeHostAndPort) {
    auto origin = [](const char* input) { return Url::parse(input)->origin(); };
    const Origin site = origin("https://zandrel.test/dashboard");
    EXPECT_TRUE(site.same_origin(origin("https://zandrel.test:443/pair#token=1")));
    EXPECT_TRUE(site.same_origin(origin("https://ZANDREL.test")));
    EXPECT_FALSE(site.same_origin(origin("http://zandrel.test/")));
    EXPECT_FALSE(site.same_origin(origin("https://zandrel.test:8443/")));
    EXPECT_FALSE(site.same_origin(origin("https://id.zandrel.test/")));
    EXPECT_FALSE(site.same_origin(origin("about:blank")));
    const Origin data = origin("data:text/html,x");
    EXPECT_FALSE(data.same_origin(data));
    EXPECT_FALSE(data.same_origin(origin("data:text/html,x")));
}

TEST(FormUrlencoded, SplitsDecodesAndReplacesPlus) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parse_form_urlencoded(""), Pairs{});
    EXPECT_EQ(parse_form_urlencoded("a=1&b=2+3&&c&=d&e=f=g"),
              (Pairs{{"a", "1"}, {"b", "2 3"}, {"c", ""}, {"", "d"}, {"e", "f=g"}}));
    EXPECT_EQ(parse_form_urlencoded("%E2%82%AC=%41%2B%zz&x=%ff"),
              (Pairs{{"\xe2\x82\xac", "A+%zz"}, {"x", "\xef\xbf\xbd"}}));
}

}  // namespace
}  // namespace shell
