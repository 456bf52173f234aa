#pragma once
#include <string>
#include <string_view>

#include "shell/core/app.h"

namespace zandrel {

// Builds "page" at the site's dashboard and "main" around it: the main UI outcome.
shell::Status open_main_ui(shell::App& app);
bool guard_page_navigation(const shell::App& app, const shell::Url& target);
shell::NewWindowAnswer handle_page_new_window(const shell::App& app, const shell::Url& target,
                                              const shell::WindowFeatures& features);
// The companion host gets "pair", "about:" a hidden popup, web links the browser; the rest
// is denied.
shell::NewWindowAnswer open_new_window(const shell::App& app, const shell::Url& target,
                                       const shell::WindowFeatures& features);
bool guard_popup_navigation(const shell::App& app, const std::string& label,
                            const shell::Url& target);
bool guard_pair_navigation(const shell::App& app, const shell::Url& site, const shell::Url& target);
void return_from_pairing(const shell::App& app, const shell::Url& address);
// Never closes inside the caller's turn: the close is queued behind it.
void close_window_later(const shell::App& app, const std::string& label);
void close_window_by_label(const shell::App& app, const std::string& label);

// The start script of "pair": the companion page's bridge that hands the token to the site.
std::string pairing_bridge(std::string_view companion_host, std::string_view site);

// The context-menu blocker, also the overlay's start script.
extern const char* const kContextMenuBlocker;
// Slim scroll bars for "page".
extern const char* const kScrollbarStyle;

}  // namespace zandrel
