// One request through the command table, up to the answer of a decoding error (no handler or
// app is reached), and the hotkey list reader alone.

#include <benchmark/benchmark.h>

#include "app/commands.h"

namespace {

using shell::Json;

// Twelve records in both forms, the last one's id a float: the whole list is read first.
Json hotkeys_args() {
    Json list = Json::array();
    for (int i = 0; i < 11; ++i) {
        const std::string text = "Ctrl+Key" + std::string(1, char('A' + i));
        if (i % 2) {
            list.push_back({{"accelerator", text}, {"id", i}});
        } else {
            list.push_back(Json::array({text, i}));
        }
    }
    list.push_back(Json::array({"Alt+F5", 1.5}));
    return {{"hotkeys", list}};
}

void run(benchmark::State& state, const std::string& command, const Json& args) {
    int answers = 0;
    shell::Responder responder([&](bool, const Json&) { ++answers; });
    for (auto _ : state) {
        shell::InvokeRequest request{command, args, "overlay", "overlay", responder, nullptr};
        benchmark::DoNotOptimize(zandrel::dispatch_command(request));
    }
    benchmark::DoNotOptimize(answers);
}

void BM_DispatchSetHotkeysDecode(benchmark::State& state) {
    run(state, "set_hotkeys", hotkeys_args());
}
BENCHMARK(BM_DispatchSetHotkeysDecode);

void BM_DispatchSetEditModeDecode(benchmark::State& state) {
    run(state, "set_edit_mode", Json{{"on", 1}});
}
BENCHMARK(BM_DispatchSetEditModeDecode);

void BM_ReadHotkeyList(benchmark::State& state) {
    Json list = hotkeys_args()["hotkeys"];
    list.back() = Json::array({"Alt+F5", 12});
    for (auto _ : state) benchmark::DoNotOptimize(zandrel::read_hotkey_list(list));
}
BENCHMARK(BM_ReadHotkeyList);

}  // namespace
