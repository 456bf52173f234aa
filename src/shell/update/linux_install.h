#pragma once
// Updates on Linux: the manifest's target keys, and an update's installer: what kind its bytes
// are, where it is written and how it is started. An ELF file is a self-contained installer; a
// Debian package goes to apt-get through pkexec; a ZIP archive holds one of the two.
//
// The installer runs under a small supervisor (/bin/sh) that stays its parent, so pkexec, which
// refuses a caller whose parent has gone, and polkit can do their work after the program ended.
// When the install fails or is refused, the supervisor starts the program again once the old
// one has ended, telling it the version not to offer again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/files.h"
#include "shell/core/result.h"
#include "shell/update/install_platform.h"

namespace shell {

// The target keys and the install step below, as the updater takes them.
InstallPlatform linux_install_platform();

// "linux-x86_64-<kind>" then "linux-x86_64"; only the second without a kind.
std::vector<std::string> linux_target_keys(const std::string& bundle_kind);

enum class InstallerKind { Executable, DebianPackage };

struct Installer {
    InstallerKind kind;
    std::vector<uint8_t> bytes;
};

// The most an archive's installer may unpack to, and the most unpacked from one archive in all.
inline constexpr uint64_t kMaxUnpackedInstaller = uint64_t{512} << 20;

// The installer in an update's bytes: they are one, or a ZIP archive whose first file that is
// one is used (entries are told by their first bytes and unpacked within the bound above).
// Anything else is an error.
Result<Installer> find_installer(std::span<const uint8_t> bytes);

// Writes it into a new private folder (0700) under the temporary folder; its path.
Result<std::filesystem::path> write_installer(const Installer& installer);

// The command line: the installer with its install-mode switch and "--update", or pkexec's
// apt-get install of the package.
std::vector<std::string> installer_command(InstallerKind kind, const std::filesystem::path& path,
                                           const std::string& install_mode);

// A program name's path on PATH (a name with a "/" is taken as it is); none when there is no
// executable file of that name.
std::optional<std::filesystem::path> find_program(const std::string& name);

// The program file of this process, for starting it again; the file now at its path when it
// was replaced while it ran. Empty when it cannot be told.
std::filesystem::path running_program();

// What the supervisor runs and what it does after a failure.
struct SupervisedInstall {
    std::vector<std::string> command;  // command[0] a name on PATH or a path
    std::filesystem::path relaunch;    // started again when the install fails; empty: nothing
    std::string skip_version;          // in skip_variable of the program started again
    std::string skip_variable;         // a shell variable name; empty: nothing is set
};

// Held by the program until it ends: the supervisor waits for its end before it starts the
// program again, so the new run does not meet the old one's single-instance lock.
struct InstallWatch : StartedInstaller {
    explicit InstallWatch(UniqueFd fd) : program_alive(std::move(fd)) {}
    UniqueFd program_alive;  // the write end of a pipe whose read end the supervisor holds
};

// Starts the supervisor detached, in a session of its own, with standard input from /dev/null,
// default signal dispositions and an empty signal mask; the installer itself gets the same and
// a session of its own. An error, with nothing started, when a program of the command (for
// pkexec also the program it is to run) cannot be found or is not executable, or when the skip
// variable is no variable name.
Result<InstallWatch> start_supervised(const SupervisedInstall& install);

}  // namespace shell
