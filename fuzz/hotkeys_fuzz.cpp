// The hotkey readers and rules: a list read from a page's JSON reads the same from its array
// form; every text the rule admits parses; the list test answers exactly as its rules say.
#include <set>

#include "app/hotkeys.h"
#include "app/settings.h"
#include "fuzz.h"
#include "shell/core/shortcut.h"
#include "shell/text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = fuzz::text(data, size);
    FUZZ_CHECK(!zandrel::is_hotkey_allowed(input) || shell::parse_shortcut(input));
    auto json = shell::parse_json(input);
    if (!json) return 0;
    auto list = zandrel::read_hotkey_list(*json);
    if (!list) {
        FUZZ_CHECK(!list.error().message.empty());
        return 0;
    }
    shell::Json arrays = shell::Json::array();
    std::vector<std::string> texts;
    for (const auto& hotkey : *list) {
        arrays.push_back({hotkey.accelerator, hotkey.id});
        texts.push_back(hotkey.accelerator);
        FUZZ_CHECK(!zandrel::is_hotkey_allowed(hotkey.accelerator) ||
                   shell::parse_shortcut(hotkey.accelerator));
    }
    auto again = zandrel::read_hotkey_list(arrays);
    FUZZ_CHECK(again && *again == *list);

    auto checked =
        zandrel::check_page_hotkeys(texts, std::string_view(zandrel::kDefaultEditHotkey));
    bool expect_ok = texts.size() <= zandrel::kMaxPageHotkeys;
    std::set<std::string> seen;
    for (const auto& text : texts) {
        if (!expect_ok) break;
        expect_ok = zandrel::is_hotkey_allowed(text) &&
                    text != std::string_view(zandrel::kDefaultEditHotkey) &&
                    seen.insert(text).second;
    }
    FUZZ_CHECK(checked.ok() == expect_ok);
    return 0;
}
