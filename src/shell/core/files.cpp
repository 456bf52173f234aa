/*
 * Reads and replaces whole files through POSIX calls, turning each failure into an error value
 * that names the path and the system's reason. A replace first follows symbolic links to the real
 * file, writes the new bytes to a sibling temporary file, gives it the old permission bits,
 * flushes it and renames it over the target, then flushes the folder. Only when the folder refuses
 * the temporary file does it write over the existing file instead. UniqueFd closes each descriptor
 * on every early return.
 */
#include "shell/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell {

namespace fs = std::filesystem;

// Closes the descriptor held so far before taking the new one, so a default reset() leaves the
// owner empty.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Must be called right after the failing call, before anything else can change errno.
Error os_error(std::string_view what, const fs::path& path) {
    return fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// The file a path names once symbolic links are followed; a dangling link names its target.
Result<fs::path> resolve_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        std::error_code error;
        // A path that is not a link, or that cannot be examined, is returned as it stands, so the
        // later open or stat reports the real failure.
        if (!fs::is_symlink(fs::symlink_status(path, error)) || error) return path;
        fs::path target = fs::read_symlink(path, error);
        if (error) return fail("cannot read the link " + path.string() + ": " + error.message());
        // A relative target counts from the link's own folder: /a/b/link pointing to ../c becomes
        // /a/b/../c.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail("too many levels of links at " + path.string());
}

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write is retried. Short writes loop on the rest, and a write that takes
        // nothing is an error, so the loop cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return os_error("cannot write", path);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

// Not crash-safe, so only where no new file can be made beside the old one.
Status rewrite_in_place(const fs::path& target, std::string_view bytes) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return os_error("cannot open", target);
    if (auto written = write_all(fd.get(), bytes, target); !written) return written;
    // The truncate cuts off the old tail when the new content is shorter: 100 old bytes and 60 new
    // ones leave a 60-byte file.
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0) {
        return os_error("cannot finish", target);
    }
    return ok();
}

void sync_folder(const fs::path& folder) {
    // An empty parent means the current folder. The fsync makes the rename lasting, and a failure
    // here is ignored because the data is already in place.
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the caller at open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return os_error("cannot open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_error("cannot look at", path);
    // Checked on the opened descriptor, so the path cannot be swapped between the check and the
    // reads.
    if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
    std::string bytes;
    char chunk[16384];
    while (true) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("cannot read", path);
        // End of file: the bytes gathered in 16 KiB chunks are the whole content, and an empty
        // file gives an empty string.
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

Status replace_file(const fs::path& path, std::string_view bytes) {
    auto resolved = resolve_links(path);
    if (!resolved) return resolved.error();
    const fs::path& target = *resolved;
    struct stat info {};
    // A missing file is not an error: it is created with default permissions further down.
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) return fail(target.string() + " is not a regular file");

    fs::path temporary = target;
    // The temporary file sits beside the target, config.json.tmp for config.json, so the rename
    // stays within one filesystem.
    temporary += ".tmp";
    // A crash between making and renaming leaves this name behind; it is ours to replace.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT && errno != EACCES && errno != EPERM &&
        errno != EROFS) {
        return os_error("cannot remove", temporary);
    }
    // Private until it holds the old file's mode; a new file gets the usual 0666 less umask.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       exists ? 0600 : 0666));
    if (!fd) {
        // The in-place fallback is only for a file that exists; a new file with no writable folder
        // cannot be made.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            return rewrite_in_place(target, bytes);
        }
        return os_error("cannot make", temporary);
    }
    Status written = write_all(fd.get(), bytes, temporary);
    // Only the permission bits, including setuid, setgid and sticky, are copied; the file type
    // bits are masked off.
    if (written && exists && ::fchmod(fd.get(), info.st_mode & 07777) != 0) {
        written = os_error("cannot set the mode of", temporary);
    }
    if (written && ::fsync(fd.get()) != 0) written = os_error("cannot write", temporary);
    // Released before closing, so the destructor cannot close the descriptor a second time. A
    // failed close can mean lost data, so it counts as a write error.
    if (written && ::close(fd.release()) != 0) written = os_error("cannot write", temporary);
    // The rename swaps the new file in as one step, so readers see either the old content or the
    // new.
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = os_error("cannot replace", target);
    }
    // Any failure along the way removes the temporary file and leaves the target untouched.
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    sync_folder(target.parent_path());
    return ok();
}

}  // namespace shell
