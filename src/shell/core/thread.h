#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "shell/core/result.h"

namespace shell {

// Runs body on a new thread of the given name and stack size and joins it at once. An error:
// the thread could not be started; false: the body ended with an exception.
Result<bool> start_and_join(const std::string& name, size_t stack_size, std::function<void()> body);
// The stack size of the calling thread.
size_t current_stack_size();
// Runs body; an exception leaving it is reported on standard error as "<what> failed".
void run_reporting_failure(const std::function<void()>& body, const char* what);

}  // namespace shell
