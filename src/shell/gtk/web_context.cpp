/*
 * Builds the back end's WebKit web context. Its data and cache folders sit under the XDG
 * locations, in a webkit folder named by data_name, and cookies persist in SQLite in the data
 * folder. The context also gets the web extension folder, one preferred language and the local
 * scheme. BackendState::context makes it on first use and keeps it in context_made.
 */
#include "shell/gtk/web_context.h"

#include <webkit2/webkit2.h>

#include <cstdlib>

#include "shell/core/platform.h"
#include "shell/gtk/backend_state.h"

namespace shell::gtk {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
    // A relative or empty variable is ignored. For example, unset XDG_DATA_HOME with HOME=/home/u
    // gives /home/u/.local/share.
    if (const char* dir = std::getenv(variable); dir && *dir == '/') return dir;
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / fallback_under_home;
    }
    // With neither variable set, the empty path makes the folders below relative to the working
    // directory.
    return {};
}

GRef<WebKitWebContext> make_web_context(const WebContextSettings& settings, LocalScheme& scheme) {
    const auto data = xdg_dir("XDG_DATA_HOME", ".local/share") / settings.data_name / "webkit";
    const auto cache = xdg_dir("XDG_CACHE_HOME", ".cache") / settings.data_name / "webkit";
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    auto context = GRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // Sign-in lives in cookies: keep them between runs.
    const auto cookies = (data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_web_context_set_web_extensions_directory(context.get(), settings.webext_dir.c_str());
    // Pages learn the language from the same rule as the rest of the program, whatever C
    // locale is in force (an ungenerated one leaves WebKit with "en-US").
    const std::string language = language_tag(settings.langid);
    // WebKit takes a null-terminated list, here of one tag.
    const char* const languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context.get(), languages);
    scheme.register_on(context.get());
    return context;
}

WebKitWebContext* BackendState::context() {
    if (!context_made) {
        context_made =
            make_web_context({data_name, settings.webext_dir, langid_from_environment()}, scheme);
    }
    return context_made.get();
}

}  // namespace shell::gtk
