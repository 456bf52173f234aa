// The command table's argument decoding: every request for one of its names gets exactly one
// answer, whatever its arguments; a name outside the table gets none from it.
#include <array>

#include "app/commands.h"
#include "fuzz.h"
#include "shell/text/json.h"
#include "sim.h"

namespace {

constexpr std::array<const char*, 12> kNames = {
    "go_back",         "go_forward",       "login_start",
    "set_hotkeys",     "set_edit_mode",    "set_edit_hotkey",
    "get_edit_hotkey", "check_app_update", "install_app_update",
    "Go_back",         "set_edit_hotkeys", ""};

sim::SimApp& program() {
    static sim::SimApp program = sim::make_program();
    static const bool started = [] {
        shell::start(program.app);  // the tray, then the main window and the overlay
        program.sim->pump();
        return true;
    }();
    (void)started;
    return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    auto& [sim, app] = program();
    const std::string command = kNames[data[0] % kNames.size()];
    auto rest = fuzz::text(data + 2, size - 2);
    shell::InvokeBody body;
    if (data[1] & 1) {
        body = shell::Bytes(rest.begin(), rest.end());
    } else if (auto json = shell::parse_json(rest)) {
        body = std::move(*json);
    } else {
        return 0;
    }
    auto answers = std::make_shared<int>(0);
    shell::Responder responder([answers](bool, const shell::Json&) { ++*answers; });
    shell::InvokeRequest request{command, std::move(body), "main",
                                 "page",  responder,       std::make_shared<shell::App>(app)};
    const bool handled = zandrel::dispatch_command(request);
    sim->pump();
    FUZZ_CHECK(*answers == (handled ? 1 : 0));
    FUZZ_CHECK(responder.answered() == handled);
    return 0;
}
