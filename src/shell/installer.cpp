/*
 * Decides whether an update's bytes are an installer this program can run, then writes it to disk
 * and launches it. find_installer checks the raw bytes for an ELF program or a Debian package.
 * Failing that, it opens them as an in-memory ZIP archive and takes the first file entry that is
 * one. write_installer puts those bytes in a fresh folder made by mkdtemp, installer_command
 * builds the argument list for that path, and start_detached launches it in its own session
 * without waiting. The small RAII helpers release libzip handles, a descriptor and posix_spawn
 * structures on every return path.
 */
#include "installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

extern char** environ;

namespace shell {

namespace {

// The size check comes first so memcmp never reads past the end; `at` lets a signature be tested
// further into the data.
bool starts_with(std::span<const uint8_t> bytes, std::string_view prefix, size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

std::optional<InstallerKind> kind_of(std::span<const uint8_t> bytes) {
    if (starts_with(bytes,
                    "\x7f"
                    "ELF")) {
        return InstallerKind::Executable;
    }
    // A Debian package is an ar archive: the eight-byte global header is followed by the first
    // member's name, which must be debian-binary, hence the offset 8.
    if (starts_with(bytes, "!<arch>\n") && starts_with(bytes, "debian-binary", 8)) {
        return InstallerKind::DebianPackage;
    }
    return std::nullopt;
}

bool is_zip(std::span<const uint8_t> bytes) {
    return starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06") ||
           starts_with(bytes, "PK\x07\x08");
}

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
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

Error system_error(const std::string& what, int error) {
    return fail(what + ": " + std::strerror(error));
}

// The buffer source is made with freep 0, so libzip reads `bytes` in place and never frees them;
// both the bytes and the archive live only for this call.
Result<Installer> from_zip(std::span<const uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return fail("the update archive cannot be read");
    }
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    // When opening fails the source has not been taken over by an archive, so it is freed here; on
    // success the archive owns it and ZipDiscard releases both.
    if (!archive) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("the update archive cannot be read: " + text);
    }
    zip_error_fini(&error);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Entries with an unknown size or a name ending in a slash (folders) are skipped, so each
        // kept entry can be read into a buffer of exactly its size.
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            (stat.name && std::string_view(stat.name).ends_with('/'))) {
            continue;
        }
        std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive.get(), i, 0));
        if (!file) return fail("the update archive cannot be read: " + std::to_string(i));
        std::vector<uint8_t> content(stat.size);
        if (zip_fread(file.get(), content.data(), content.size()) !=
            static_cast<zip_int64_t>(content.size())) {
            return fail("the update archive cannot be read: " + std::to_string(i));
        }
        // The first entry that is an ELF program or a Debian package wins; any other file is
        // passed over, while a short read above fails the whole search.
        if (auto kind = kind_of(content)) return Installer{*kind, std::move(content)};
    }
    return fail("the update archive holds no installer");
}

}  // namespace

Result<Installer> find_installer(std::span<const uint8_t> bytes) {
    // Raw installer bytes are tested before the ZIP signatures and copied into the Installer, so
    // it owns them.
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
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, which
    // is why a mutable string is passed.
    std::string folder = (temp / "update-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return system_error("cannot make a folder in " + temp.string(), errno);
    const bool executable = installer.kind == InstallerKind::Executable;
    auto path = std::filesystem::path(folder) / (executable ? "installer" : "update.deb");
    // O_EXCL refuses an existing file, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0700 : 0600)};
    if (out.fd < 0) return system_error("cannot write " + path.string(), errno);
    // The mode asked for, whatever the umask.
    if (::fchmod(out.fd, executable ? 0700 : 0600) != 0) {
        return system_error("cannot write " + path.string(), errno);
    }
    size_t written = 0;
    // write may store fewer bytes than asked, so the loop resumes at `written`; an interrupted
    // call is retried, and any other zero or negative result fails.
    while (written < installer.bytes.size()) {
        ssize_t n =
            ::write(out.fd, installer.bytes.data() + written, installer.bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return system_error("cannot write " + path.string(), errno);
        written += static_cast<size_t>(n);
    }
    // The descriptor is taken out of Fd before closing so the destructor does not close it again,
    // and the close result is checked and reported.
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return system_error("cannot write " + path.string(), errno);
    return path;
}

std::vector<std::string> installer_command(InstallerKind kind, const std::filesystem::path& path,
                                           const std::string& install_mode) {
    if (kind == InstallerKind::DebianPackage) {
        return {"pkexec", "apt-get", "install", "--yes", "--quiet", path.string()};
    }
    // For example install_mode "passive" gives {path, "--passive", "--update"}; any mode other
    // than quiet or passive adds no switch.
    std::vector<std::string> command = {path.string()};
    if (install_mode == "quiet") {
        command.push_back("--quiet");
    } else if (install_mode == "passive") {
        command.push_back("--passive");
    }
    command.push_back("--update");
    return command;
}

Status start_detached(const std::vector<std::string>& command) {
    if (command.empty()) return fail("no installer to start");
    SpawnAttributes attributes;
    SpawnActions actions;
    // The child gets a new session, standard input on /dev/null and every descriptor from 3 up
    // closed; if any of these cannot be recorded, nothing is spawned.
    if (posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID) != 0 ||
        posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3) != 0) {
        return fail("cannot prepare the installer's start");
    }
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], which is how a bare pkexec is found, and returns its
    // error code instead of setting errno; the child's pid is not waited for.
    if (int error = posix_spawnp(&pid, argv[0], &actions.actions, &attributes.attributes,
                                 argv.data(), environ);
        error != 0) {
        return system_error("cannot start " + command[0], error);
    }
    return ok();
}

}  // namespace shell
