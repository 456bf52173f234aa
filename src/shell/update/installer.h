#pragma once
// An update's installer on Linux: what kind its bytes are, where it is written and how it is
// started. An ELF file is a self-contained installer; a Debian package goes to apt-get through
// pkexec; a ZIP archive holds one of the two.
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

namespace shell {

enum class InstallerKind { Executable, DebianPackage };

struct Installer {
    InstallerKind kind;
    std::vector<uint8_t> bytes;
};

// The most an archive's installer may unpack to, and the most unpacked from one archive in all.
inline constexpr uint64_t kMaxUnpackedInstaller = uint64_t{512} << 20;

// The environment variable that tells a program started again after a failed install which
// version it is not to offer.
inline constexpr std::string_view kSkipUpdateVariable = "ZANDREL_SKIP_UPDATE";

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

// What the supervisor runs and what it does after a failure.
struct SupervisedInstall {
    std::vector<std::string> command;  // command[0] a name on PATH or a path
    std::filesystem::path relaunch;    // started again when the install fails; empty: nothing
    std::string skip_version;          // in kSkipUpdateVariable of the program started again
};

// Held by the program until it ends: the supervisor waits for its end before it starts the
// program again, so the new run does not meet the old one's single-instance lock.
struct InstallWatch {
    UniqueFd program_alive;  // the write end of a pipe whose read end the supervisor holds
};

// Starts the supervisor detached, in a session of its own, with standard input from /dev/null,
// default signal dispositions and an empty signal mask; the installer itself gets the same and
// a session of its own. An error, with nothing started, when a program of the command (for
// pkexec also the program it is to run) cannot be found or is not executable.
Result<InstallWatch> start_supervised(const SupervisedInstall& install);

}  // namespace shell
