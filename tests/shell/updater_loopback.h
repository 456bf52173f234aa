#pragma once
// A loopback HTTPS server with a test CA of its own (updater_server.py), and packages signed by
// the minisign tool: what the updater's tests and its benchmark share.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/platform.h"
#include "shell/update/updater.h"

extern char** environ;

namespace updater_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A missing or unreadable file reads as an empty string, which callers polling for a file rely on.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string base64_text(std::string_view text) {
    return shell::base64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// mkdtemp fills the XXXXXX with a unique suffix and makes an owner-only folder. The destructor
// removes everything under it and ignores errors, so it never throws.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Runs a program to its end; its exit code.
inline int run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH and passes this process's environment. -1, which no exit code
    // equals, means the spawn failed or the program ended by a signal.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The build's stand-in key pair; empty when the build was given a real key.
inline fs::path stand_in_secret() {
    return ZANDREL_UPDATER_SECRET_KEY;
}
// Base64 of minisign.pub beside the secret key, the form that the updater settings and
// verify_update_signature take.
inline std::string stand_in_pubkey() {
    return base64_text(
        read_file(fs::path(ZANDREL_UPDATER_SECRET_KEY).parent_path() / "minisign.pub"));
}
// Base64 of the signature file minisign makes for a file (prehashed, or legacy); none when
// minisign fails.
inline std::optional<std::string> minisign_sign(const fs::path& file,
                                                const std::string& trusted_comment = "",
                                                bool legacy = false,
                                                const fs::path& secret = stand_in_secret()) {
    // The signature file is written next to the file and replaced by each later call; -t is passed
    // only for a non-empty comment.
    auto signature = file.string() + ".minisig";
    std::vector<std::string> command = {"minisign", "-S", "-s", secret,
                                        "-m",       file, "-x", signature};
    if (!trusted_comment.empty()) command.insert(command.end(), {"-t", trusted_comment});
    if (legacy) command.push_back("-l");
    if (run(command) != 0) return std::nullopt;
    return base64_text(read_file(signature));
}

class LoopbackServer {
  public:
    LoopbackServer() {
        // The server's stdout is a pipe's write end, which the parent then closes so that fgets
        // sees end of file if the server dies before printing. A missing or malformed "port N http
        // M" line leaves port_ at 0.
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> command = {ZANDREL_PYTHON, ZANDREL_UPDATER_SERVER, "--dir",
                                            folder_.path};
        std::vector<char*> argv;
        for (auto& arg : command) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* lines = fdopen(out[0], "r");
        char line[64] = "";
        if (lines && std::fgets(line, sizeof line, lines)) {
            std::sscanf(line, "port %d http %d", &port_, &http_port_);
        }
        if (lines) std::fclose(lines);
        routes_ = json::object();
        save_routes();
    }
    ~LoopbackServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Copies would stop the same server and remove the same folder twice.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool running() const { return port_ > 0; }
    const fs::path& folder() const { return folder_.path; }
    fs::path ca_file() const { return folder_.path / "ca.pem"; }
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(port_) + path;
    }
    // The same routes over plain HTTP.
    std::string http_url(const std::string& path) const {
        return "http://localhost:" + std::to_string(http_port_) + path;
    }

    // How the path is answered from now on (see updater_server.py).
    void route(const std::string& path, json answer) {
        // Replaces any earlier answer for the path, then rewrites the whole file.
        routes_[path] = std::move(answer);
        save_routes();
    }
    // A file in the server's folder, served by a route with "file".
    fs::path put(const std::string& name, std::string_view bytes) {
        write_file(folder_.path / name, bytes);
        return folder_.path / name;
    }
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(folder_.path / "requests.jsonl");
        // json::parse throws on a malformed line; a missing log gives an empty list.
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

  private:
    void save_routes() {
        // Writing aside and renaming over routes.json means the server only ever reads a whole
        // routes file, old or new.
        auto temp = folder_.path / "routes.json.new";
        write_file(temp, routes_.dump());
        fs::rename(temp, folder_.path / "routes.json");
    }
    TempFolder folder_;
    pid_t pid_ = 0;
    int port_ = 0;
    int http_port_ = 0;
    json routes_;
};

// An updater's settings pointed at the loopback server, trusting its CA.
inline shell::UpdaterSettings loopback_settings(const LoopbackServer& server,
                                                std::string pubkey = stand_in_pubkey()) {
    shell::UpdaterSettings settings;
    settings.config.endpoints = {server.url("/latest.json")};
    settings.config.pubkey = std::move(pubkey);
    settings.config.install_mode = "quiet";
    settings.config.current_version = *shell::Version::parse("0.3.14");
    settings.timeout = 10s;
    // The CA path is captured by value, so the settings never refer back to the server object.
    settings.client_hook = [ca = server.ca_file()](shell::HttpClientBuilder builder) {
        builder.with_connect_timeout(5s);
        builder.ca_file = ca;
        return builder;
    };
    return settings;
}

}  // namespace updater_test
