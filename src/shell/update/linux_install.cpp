/*
 * Turns an update's bytes into an installer on disk and starts it under a shell supervisor.
 * find_installer recognizes a bare ELF program or Debian package by its first bytes, or streams a
 * ZIP archive's entries until one of those turns up. write_installer puts it in a fresh private
 * temporary folder, and installer_command builds its command line. start_supervised spawns /bin/sh
 * running kSupervisor, which gets the read end of a pipe as descriptor 3, while the returned
 * InstallWatch keeps the write end; start_installer chains these steps in that order, and
 * linux_install_platform hands it to the updater along with linux_target_keys.
 */
#include "shell/update/linux_install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

// The process environment, copied into the supervisor's environment with any earlier skip entry
// left out.
extern char** environ;

namespace shell {

namespace {

// True when prefix sits at offset at; the size check comes first so memcmp never reads past the
// bytes, e.g. a 10-byte buffer never matches the 13-byte "debian-binary" at offset 8.
bool starts_with(std::span<const uint8_t> bytes, std::string_view prefix, size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// An ELF signature, or an ar archive whose first member name at offset 8 is "debian-binary".
// Anything else, empty input included, is no installer.
std::optional<InstallerKind> kind_of(std::span<const uint8_t> bytes) {
    if (starts_with(bytes,
                    "\x7f"
                    "ELF")) {
        return InstallerKind::Executable;
    }
    if (starts_with(bytes, "!<arch>\n") && starts_with(bytes, "debian-binary", 8)) {
        return InstallerKind::DebianPackage;
    }
    return std::nullopt;
}

// Any of three ZIP signatures at the very start; libzip then decides whether the bytes really open
// as an archive.
bool is_zip(std::span<const uint8_t> bytes) {
    return starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06") ||
           starts_with(bytes, "PK\x07\x08");
}

// Deleters for libzip handles; zip_discard closes the read-only archive without writing anything
// back.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
// Scope guards, so the spawn actions and attributes are destroyed on every return path of
// start_supervised, the early failures included.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Takes an errno-style code, as posix_spawn returns one or errno holds one, and appends its
// strerror text to the context.
Error system_error(const std::string& what, int error) {
    return fail(what + ": " + std::strerror(error));
}

// The base target key; linux_target_keys puts a bundle-kind variant before it.
constexpr std::string_view kTarget = "linux-x86_64";

// The installer's supervisor, run by /bin/sh with its values as positional arguments: the
// version to skip, the program to start again (or nothing), setsid (or nothing), the variable
// that tells the program the version (or nothing) and the command. The program's end shows as
// the end of file on descriptor 3.
constexpr std::string_view kSupervisor = R"(skip=$1 program=$2 detach=$3 variable=$4
shift 4
if [ -n "$detach" ]; then "$detach" --wait "$@"; else "$@"; fi </dev/null 3<&-
[ $? -eq 0 ] && exit 0
[ -n "$program" ] || exit 1
while read -r _; do :; done <&3
exec 3<&-
[ -z "$variable" ] || export "$variable=$skip"
exec "$program" </dev/null
)";
// The descriptor the script reads the watch pipe from; the script's text hardcodes 3, so the two
// must agree. After a failed install it reads until end of file, which comes only once every write
// end, the InstallWatch's, is closed.
constexpr int kWatchFd = 3;

// What the supervisor's "export" takes as a name.
bool is_variable_name(std::string_view name) {
    // The shell's variable name rule: a letter or underscore first, then letters, digits or
    // underscores; "SKIP_1" passes, "1SKIP" and "A-B" fail.
    auto letter = [](char c) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    return !name.empty() && letter(name[0]) && std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9');
    });
}

// An argv/envp style array ending in null. The pointers borrow the strings' buffers, so texts must
// outlive every use, here the posix_spawn call; the const_cast only meets posix_spawn's non-const
// parameter type.
std::vector<char*> pointers_of(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Enough of an entry's start to tell an installer: the ar magic and the package's first member.
constexpr size_t kPeekBytes = 21;
// 64 KiB per read once an entry is known to be an installer.
constexpr size_t kReadChunk = size_t{64} << 10;

Error archive_error(const std::string& detail) {
    return fail("the update archive cannot be read: " + detail);
}

// With kMaxUnpackedInstaller at 512 MiB the message reads "more than 512 MiB".
Error too_large() {
    return fail("the update archive unpacks to more than " +
                std::to_string(kMaxUnpackedInstaller >> 20) + " MiB");
}

// Reads up to `size` more bytes of an entry onto `out`; the count read (0 at its end).
Result<size_t> read_some(zip_file_t* file, std::vector<uint8_t>& out, size_t size) {
    // Grows out first so zip_fread writes in place, then shrinks to what was actually read; on
    // error out is back at its old size, so earlier bytes stay intact.
    const size_t old_size = out.size();
    out.resize(old_size + size);
    const zip_int64_t n = zip_fread(file, out.data() + old_size, size);
    if (n < 0) {
        out.resize(old_size);
        return archive_error(zip_error_strerror(zip_file_get_error(file)));
    }
    out.resize(old_size + static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

// Entries are read as streams: each one's first bytes tell whether it is an installer, so
// nothing else is unpacked, and nothing is sized by what a header claims.
Result<Installer> from_zip(std::span<const uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The source reads straight from the caller's bytes (freep 0: nothing is freed by libzip), so
    // bytes must outlive the archive, which holds because the archive dies when this function
    // returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return fail("the update archive cannot be read");
    }
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // The open failed, so the archive never took the source and it is freed here; after a
        // successful open the archive owns it.
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return archive_error(text);
    }
    zip_error_fini(&error);
    // Bytes unpacked across all entries so far, the peeks of rejected entries included, checked
    // against the same bound as a single installer.
    uint64_t unpacked = 0;
    // A negative count, on error, runs no iterations and ends in the no-installer error.
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Entries whose stat fails and directory entries, whose names end in '/', are skipped.
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 ||
            (stat.name && std::string_view(stat.name).ends_with('/'))) {
            continue;
        }
        // An entry that cannot be opened or whose start cannot be read is no usable installer.
        std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive.get(), i, 0));
        if (!file) continue;
        std::vector<uint8_t> content;
        bool readable = true;
        // Loops because one zip_fread may return fewer bytes than asked. It stops at 21 bytes, at
        // the entry's end (0) or on a read error; on an error content is emptied so kind_of
        // rejects the entry rather than failing the whole archive.
        while (readable && content.size() < kPeekBytes) {
            auto n = read_some(file.get(), content, kPeekBytes - content.size());
            readable = n && *n > 0;
            if (!n) content.clear();
        }
        // E.g. 30 rejected entries of 21 peeked bytes each put 630 bytes toward the bound before
        // any installer is found.
        unpacked += content.size();
        if (unpacked > kMaxUnpackedInstaller) return too_large();
        auto kind = kind_of(content);
        if (!kind) continue;
        // A declared size over the bound is refused before reading on; otherwise the size only
        // reserves memory, and the loop below enforces the bound on the bytes actually read.
        if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxUnpackedInstaller) return too_large();
        // The recorded size, now known to be within the bound, as a hint only.
        if (stat.valid & ZIP_STAT_SIZE) content.reserve(static_cast<size_t>(stat.size));
        // Reads 64 KiB chunks until the entry ends, checking the entry's size and the archive
        // total after each chunk, so content holds at most one chunk past the bound. Here a read
        // error is returned, unlike during the peek.
        while (true) {
            auto n = read_some(file.get(), content, kReadChunk);
            if (!n) return n.error();
            if (*n == 0) break;
            unpacked += *n;
            if (content.size() > kMaxUnpackedInstaller || unpacked > kMaxUnpackedInstaller) {
                return too_large();
            }
        }
        // The first installer entry wins; later entries are never opened.
        return Installer{*kind, std::move(content)};
    }
    return fail("the update archive holds no installer");
}

// Runs the steps in order, returning each failure as is. relaunch is an empty path unless
// request.relaunch_on_failure, and the supervisor then just exits after a failed install. The
// InstallWatch goes back as the StartedInstaller, so the caller holds the pipe's write end while
// it lives.
Result<std::unique_ptr<StartedInstaller>> start_installer(const InstallRequest& request) {
    auto installer = find_installer(request.bytes);
    if (!installer) return installer.error();
    auto path = write_installer(*installer);
    if (!path) return path.error();
    auto watch =
        start_supervised({installer_command(installer->kind, *path, request.install_mode),
                          request.relaunch_on_failure ? running_program() : std::filesystem::path(),
                          request.version, request.skip_update_variable});
    if (!watch) return watch.error();
    return std::unique_ptr<StartedInstaller>(std::make_unique<InstallWatch>(std::move(*watch)));
}

}  // namespace

InstallPlatform linux_install_platform() {
    return {linux_target_keys, start_installer};
}

InstallPlatform native_install_platform() {
    return linux_install_platform();
}

// E.g. "deb" gives {"linux-x86_64-deb", "linux-x86_64"}; ReleaseManifest::pick tries them in this
// order.
std::vector<std::string> linux_target_keys(const std::string& bundle_kind) {
    std::vector<std::string> keys;
    if (!bundle_kind.empty()) keys.push_back(std::string(kTarget) + "-" + bundle_kind);
    keys.emplace_back(kTarget);
    return keys;
}

Result<Installer> find_installer(std::span<const uint8_t> bytes) {
    // Bare installer bytes are copied whole into the Installer; the magic check comes before the
    // ZIP check.
    if (auto kind = kind_of(bytes)) return Installer{*kind, {bytes.begin(), bytes.end()}};
    if (is_zip(bytes)) return from_zip(bytes);
    return fail(
        "the update is no installer for this system (an ELF program, a Debian package "
        "or a ZIP archive holding one)");
}

Result<std::filesystem::path> write_installer(const Installer& installer) {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) return fail("no temporary folder: " + error.message());
    std::string folder = (temp / "update-XXXXXX").string();
    // mkdtemp replaces the X's and makes the folder with mode 0700, so only this user can reach
    // the file inside.
    if (!::mkdtemp(folder.data()))
        return system_error("cannot make a folder in " + temp.string(), errno);
    const bool executable = installer.kind == InstallerKind::Executable;
    auto path = std::filesystem::path(folder) / (executable ? "installer" : "update.deb");
    // O_EXCL refuses an existing file, and O_CLOEXEC keeps the descriptor out of spawned
    // processes.
    UniqueFd out(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0700 : 0600));
    if (!out) return system_error("cannot write " + path.string(), errno);
    // The mode asked for, whatever the umask.
    if (::fchmod(out.get(), executable ? 0700 : 0600) != 0) {
        return system_error("cannot write " + path.string(), errno);
    }
    size_t written = 0;
    // Loops until every byte is out: a short write continues where it stopped, EINTR retries, and
    // a zero or failed write ends with an error.
    while (written < installer.bytes.size()) {
        ssize_t n =
            ::write(out.get(), installer.bytes.data() + written, installer.bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return system_error("cannot write " + path.string(), errno);
        written += static_cast<size_t>(n);
    }
    // Released before close so UniqueFd does not close it a second time; close is checked because
    // a write error can surface only there.
    int fd = out.release();
    if (::close(fd) != 0) return system_error("cannot write " + path.string(), errno);
    return path;
}

std::vector<std::string> installer_command(InstallerKind kind, const std::filesystem::path& path,
                                           const std::string& install_mode) {
    // A package ignores install_mode and is installed by apt-get, with pkexec supplying root.
    if (kind == InstallerKind::DebianPackage) {
        return {"pkexec", "apt-get", "install", "--yes", "--quiet", path.string()};
    }
    std::vector<std::string> command = {path.string()};
    // Only "quiet" and "passive" add a switch; any other mode, empty included, gives just the path
    // and "--update".
    if (install_mode == "quiet") {
        command.push_back("--quiet");
    } else if (install_mode == "passive") {
        command.push_back("--passive");
    }
    command.push_back("--update");
    return command;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    // A regular file this process may execute; directories and non-executable files are rejected.
    auto executable = [](const std::filesystem::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    // A name with a slash is checked as given (relative to the current folder when not absolute),
    // and PATH is not searched.
    if (name.find('/') != std::string::npos) {
        if (executable(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* variable = std::getenv("PATH");
    // Without PATH, a fixed default list is searched.
    std::string_view path = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    // E.g. PATH "/usr/bin::/bin" tries /usr/bin/name, ./name, then /bin/name, and returns the
    // first executable one.
    while (true) {
        const auto colon = path.find(':');
        // An empty element is the current folder, as execvp takes it.
        std::filesystem::path folder(path.substr(0, colon).empty() ? "." : path.substr(0, colon));
        if (executable(folder / name)) return folder / name;
        if (colon == std::string_view::npos) return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

std::filesystem::path running_program() {
    // On failure error is set and the path is empty, which callers see as no program to start.
    std::error_code error;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    // A program file replaced while it ran: its successor at the same path is the one to start.
    constexpr std::string_view kDeleted = " (deleted)";
    if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
    return program;
}

Result<InstallWatch> start_supervised(const SupervisedInstall& install) {
    if (install.command.empty()) return fail("no installer to start");
    if (!install.skip_variable.empty() && !is_variable_name(install.skip_variable)) {
        return fail("cannot start the installer: " + install.skip_variable +
                    " is no environment variable name");
    }
    // command[0] is resolved here, and the supervisor runs the resolved path, not the name.
    auto program = find_program(install.command[0]);
    if (!program)
        return fail("cannot start " + install.command[0] + ": not found or not executable");
    // pkexec looks up its program on PATH as well, after the program would have ended.
    if (program->filename() == "pkexec" &&
        (install.command.size() < 2 || !find_program(install.command[1]))) {
        return fail("cannot start " + install.command[0] + ": no " +
                    (install.command.size() < 2 ? "program" : install.command[1]) + " for it");
    }
    // setsid is optional: without it the supervisor gets an empty argument and runs the command
    // itself.
    const auto detach = find_program("setsid");

    // Both ends are close-on-exec. The write end must stay only in this process, because its close
    // when the program ends is what the supervisor waits for. The read end reaches the child only
    // through the dup2 to 3, which clears the flag.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return system_error("cannot start the installer", errno);
    UniqueFd read_end(ends[0]);
    // From here every early return destroys watch and read_end, closing both pipe ends.
    InstallWatch watch{UniqueFd(ends[1])};
    // A descriptor already at 3 would keep its close-on-exec through the move there.
    if (read_end.get() == kWatchFd) {
        read_end = UniqueFd(::fcntl(read_end.get(), F_DUPFD_CLOEXEC, kWatchFd + 1));
        if (!read_end) return system_error("cannot start the installer", errno);
    }

    // "update-supervisor" becomes $0 and the next four values $1 to $4; after the script's shift
    // 4, the resolved program and the rest of the command become "$@".
    std::vector<std::string> args = {"sh",
                                     "-c",
                                     std::string(kSupervisor),
                                     "update-supervisor",
                                     install.skip_version,
                                     install.relaunch.string(),
                                     detach ? detach->string() : std::string(),
                                     install.skip_variable,
                                     program->string()};
    args.insert(args.end(), install.command.begin() + 1, install.command.end());
    // The supervisor's environment lacks a skip of an earlier run: it sets its own.
    const std::string skip_entry = install.skip_variable + "=";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Only entries starting with "NAME=" are dropped, so a variable whose name merely begins
        // with the skip name stays; with no skip variable every entry is copied.
        if (install.skip_variable.empty() || !text.starts_with(skip_entry)) {
            environment.emplace_back(text);
        }
    }

    SpawnAttributes attributes;
    SpawnActions actions;
    // The child starts with every signal at its default and none blocked, whatever this process
    // ignores or masks.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The file actions run in order: stdin from /dev/null, the read end duplicated to 3 without
    // close-on-exec, then every descriptor from 4 up closed, so no other descriptor of this
    // process reaches the supervisor or the installer.
    if (posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID |
                                                             POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETSIGMASK) != 0 ||
        posix_spawnattr_setsigdefault(&attributes.attributes, &all) != 0 ||
        posix_spawnattr_setsigmask(&attributes.attributes, &none) != 0 ||
        posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(&actions.actions, read_end.get(), kWatchFd) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&actions.actions, kWatchFd + 1) != 0) {
        return fail("cannot prepare the installer's start");
    }
    pid_t pid = 0;
    auto argv = pointers_of(args);
    auto envp = pointers_of(environment);
    // posix_spawn returns the error number instead of setting errno, so it is passed on directly.
    if (int error = posix_spawn(&pid, "/bin/sh", &actions.actions, &attributes.attributes,
                                argv.data(), envp.data());
        error != 0) {
        return system_error("cannot start the installer's supervisor", error);
    }
    // read_end closes on return while the child keeps its copy at 3; the supervisor is not waited
    // for.
    return watch;
}

}  // namespace shell
