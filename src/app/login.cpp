#include "login.h"

namespace zandrel {

// Sign-in through the browser is not built yet: every deep link is ignored.
void handle_deep_link(const shell::App&, const shell::Url&) {}

}  // namespace zandrel
