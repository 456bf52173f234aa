#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/result.h"

namespace shell::gtk {

using OnHandover = std::function<void(std::vector<std::string> args, std::string cwd)>;

// The first instance keeps the claim (and its listening socket, watched by the GLib main loop;
// hand-overs arrive on the main thread) for as long as the returned object lives. Null: another
// instance runs; this one has handed over args and cwd, or tried (40 looks 25 ms apart, 10 s
// for the hand-over), and should end with 0.
Result<std::shared_ptr<void>> claim_single_instance(const std::string& identifier,
                                                    const std::vector<std::string>& args,
                                                    const std::string& cwd, OnHandover on_handover);

}  // namespace shell::gtk
