// The deep-link examination: an argument list raises the new-URL event exactly when it is the
// program path and one URL of the configured scheme, with that URL as the only element; the
// program's reader of the event takes any payload.
#include <vector>

#include "app/main.h"
#include "fuzz.h"
#include "shell/services/deep_link.h"
#include "shell/text/json.h"
#include "sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::SimApp program = sim::make_program();
    static std::vector<std::string> raised;
    static shell::DeepLink* deep_link = [] {
        auto* service = program.app.service<shell::DeepLink>();
        service->on_open_url([](const std::string& payload) { raised.push_back(payload); });
        return service;
    }();
    raised.clear();

    auto input = fuzz::text(data, size);
    std::vector<std::string> args;  // NUL-separated, as a command line is
    for (size_t start = 0;;) {
        size_t nul = input.find('\0', start);
        args.emplace_back(input.substr(start, nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    deep_link->handle_cli_arguments(args);
    std::optional<shell::Url> url;
    if (args.size() == 2) url = shell::Url::parse(args[1]);
    const bool ours = url && url->scheme() == "zandrel";
    FUZZ_CHECK(raised.size() == (ours ? 1u : 0u));
    if (ours) {
        auto payload = shell::parse_json(raised.front());
        FUZZ_CHECK(payload && payload->is_array() && payload->size() == 1);
        FUZZ_CHECK((*payload)[0] == url->href());
        FUZZ_CHECK(deep_link->current() == url);
    }
    zandrel::on_deep_link_urls(program.app, std::string(input));
    program.sim->pump();
    return 0;
}
