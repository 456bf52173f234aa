// The product: the program on the GTK back end.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/main.h"
#include "shell/gtk/gtk_backend.h"

namespace {

// The installed program loads only the installed extension. Any other (the build tree's) loads
// the one beside its own executable, never one found through a path compiled in: a build folder
// may be gone, or writable by others, long after the program was installed from it.
std::filesystem::path webext_directory() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || fs::equivalent(exe, ZANDREL_INSTALLED_BINARY, ec)) return ZANDREL_WEBEXT_INSTALL_DIR;
    const fs::path beside = exe.parent_path() / "webext";
    if (fs::exists(beside / "zandrel-webext.so", ec)) return beside;
    return ZANDREL_WEBEXT_INSTALL_DIR;
}

}  // namespace

int main(int argc, char** argv) {
    shell::gtk::GtkSettings settings;
    settings.webext_dir = webext_directory();
    settings.data_name = "zandrel";
    settings.warm_remote_process = true;  // the site opens once the update check is done
    // The end-to-end tests see the back end torn down.
    if (const char* trace = std::getenv("ZANDREL_TRACE_TEARDOWN");
        trace && std::string_view(trace) == "1") {
        settings.on_destroyed = [] { std::fputs("zandrel: back end destroyed\n", stderr); };
    }
    return zandrel::run_program(shell::gtk::make_gtk_backend(argc, argv, std::move(settings)));
}
