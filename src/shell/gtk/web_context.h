#pragma once
// The one web context of the back end: its data and cache folders, cookies kept between runs,
// the web extension, the pages' language and the local origin's scheme.

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/local_scheme.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::gtk {

struct WebContextSettings {
    std::string data_name;  // names the data and cache folders
    std::filesystem::path webext_dir;
    uint16_t langid = 0;
};

GRef<WebKitWebContext> make_web_context(const WebContextSettings& settings, LocalScheme& scheme);

// $variable when it is absolute, else HOME/fallback_under_home; empty without either.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home);

}  // namespace shell::gtk
