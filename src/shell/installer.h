#pragma once
// An update's installer on Linux: what kind its bytes are, where it is written and how it is
// started. An ELF file is a self-contained installer; a Debian package goes to apt-get through
// pkexec; a ZIP archive holds one of the two.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace shell {

enum class InstallerKind { Executable, DebianPackage };

struct Installer {
    InstallerKind kind;
    std::vector<uint8_t> bytes;
};

// The installer in an update's bytes: they are one, or a ZIP archive whose first file that is
// one is used. Anything else is an error.
Result<Installer> find_installer(std::span<const uint8_t> bytes);

// Writes it into a new private folder (0700) under the temporary folder; its path.
Result<std::filesystem::path> write_installer(const Installer& installer);

// The command line: the installer with its install-mode switch and "--update", or pkexec's
// apt-get install of the package.
std::vector<std::string> installer_command(InstallerKind kind, const std::filesystem::path& path,
                                           const std::string& install_mode);

// Starts a program detached in a session of its own, standard input from /dev/null and no
// other descriptor of ours; an error when it could not be started.
Status start_detached(const std::vector<std::string>& command);

}  // namespace shell
