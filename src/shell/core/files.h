#pragma once
// Whole-file reads and crash-safe replaces of the program's small files, errors as values:
// nothing here throws.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/result.h"

namespace shell {

// A file descriptor, closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// The bytes of a regular file. A directory, a device, a FIFO or any read error is an error.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the whole file with `bytes` so that a crash leaves the old content or the new one.
// A symbolic link is written through (the new file goes into the target's folder); the file
// keeps its permission bits; a temporary file left by an earlier crash is replaced. Where the
// folder cannot take a new file but the file itself is writable, the file is rewritten in place.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace shell
