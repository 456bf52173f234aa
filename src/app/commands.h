#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hotkeys.h"
#include "shell/core/app.h"

namespace zandrel {

// The program's command table: true when the name is one of its commands (it has answered
// or handed the request on); false leaves the answer to the shell.
bool dispatch_command(shell::InvokeRequest& request);

// Argument decoding; failures are the whole "invalid args `…` for command `…`: …" text.
shell::Result<std::vector<Hotkey>> decode_hotkeys_arg(const shell::InvokeRequest& request);
shell::Result<bool> decode_on_arg(const shell::InvokeRequest& request);
shell::Result<std::optional<std::string>> decode_accelerator_arg(
    const shell::InvokeRequest& request);

}  // namespace zandrel
