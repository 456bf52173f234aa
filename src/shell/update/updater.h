#pragma once
// The updater: asks the configured endpoint for a release manifest, downloads the release for
// this system, checks its minisign signature and starts its installer, which ends the process.
// Which targets are this system's and how an installer starts are the platform's
// (install_platform.h); what the product is (its bundle kind, the variable that carries a
// version to skip, where its install mode is configured) comes from the program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/core/app.h"
#include "shell/text/semver.h"
#include "shell/update/http_client.h"
#include "shell/update/install_platform.h"
#include "shell/update/large_buffer.h"

namespace shell {

// The user agent of every update request.
inline constexpr std::string_view kUpdaterUserAgent = "shell-updater/1.0";
// The bounds of a check's answer and of a download: a manifest is a few hundred bytes, and no
// installer of a desktop client comes near 1 GiB, which is held in memory until installed.
inline constexpr uint64_t kMaxManifestBytes = uint64_t{4} << 20;
inline constexpr uint64_t kMaxDownloadBytes = uint64_t{1} << 30;

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
    std::string install_mode;
    Version current_version;
    std::string bundle_kind;           // what the program file was shipped as; empty: none
    std::string skip_update_variable;  // see UpdaterServiceSettings
};

// Called on each client builder the updater makes (for the check and the download).
using HttpClientHook = std::function<HttpClientBuilder(HttpClientBuilder)>;
// Receives each chunk's length and the announced total (none without a valid Content-Length).
using ChunkCallback = std::function<void(size_t chunk, std::optional<uint64_t> total)>;

// Everything an updater and its updates work with; read-only once built.
struct UpdaterSettings {
    UpdaterConfig config;
    std::chrono::nanoseconds timeout{0};  // 0: none
    HttpClientHook client_hook;
    HttpClientFactory client_factory;
    std::function<void()> end_process;  // after an installer has started; does not return
    uint64_t max_download = kMaxDownloadBytes;
    // Whether this program starts again when the install fails or is refused.
    bool relaunch_on_failure = false;
    InstallPlatform platform = native_install_platform();
    std::shared_ptr<const AbortSignal> abort;  // ends the requests in flight once set

    // A client for one request whose body is bounded by max_body.
    Result<std::unique_ptr<HttpClient>> make_client(uint64_t max_body) const;
};

// A newer release found by a check.
class Update {
  public:
    Version version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;

    // The whole file, its signature checked at the end; refused before any request when its
    // address is not HTTPS.
    Result<ByteBuffer> download(const ChunkCallback& on_chunk) const;
    // Checks the signature again, writes and starts the installer and ends the process; returns
    // only with an error, never with an exception.
    Status install(std::span<const uint8_t> bytes) const;

  private:
    friend class Updater;
    Result<std::unique_ptr<StartedInstaller>> start_installer(std::span<const uint8_t> bytes) const;
    std::shared_ptr<const UpdaterSettings> settings_;
};

class Updater {
  public:
    explicit Updater(UpdaterSettings settings)
        : settings_(std::make_shared<const UpdaterSettings>(std::move(settings))) {}
    // None when there is no newer release; asks the endpoints anew each time.
    Result<std::optional<Update>> check() const;

  private:
    std::shared_ptr<const UpdaterSettings> settings_;
};

class UpdaterBuilder {
  public:
    explicit UpdaterBuilder(UpdaterSettings settings) : settings_(std::move(settings)) {}
    UpdaterBuilder& timeout(std::chrono::nanoseconds value);
    UpdaterBuilder& client_hook(HttpClientHook hook);
    // Fails without an endpoint or with one that is not HTTPS.
    Result<Updater> build() const;

  private:
    UpdaterSettings settings_;
};

// The minisign check of an update's bytes: the signature (base64 of a signature file) against
// the key (base64 of a public-key file), and a "version:" field of its trusted comment, when
// there is one, against the release's version.
Status verify_update_signature(std::span<const uint8_t> bytes, const std::string& signature,
                               const std::string& pubkey, const Version& version);

// What the program tells the updater service about itself.
struct UpdaterServiceSettings {
    // What this program file was shipped as ("deb", "run", ...); the platform's target key for
    // it is tried first. Empty: none recorded.
    std::string bundle_kind;
    // The environment variable with which a program started again after a failed install is
    // told the version it is not to offer (empty: none is set or read).
    std::string skip_update_variable;
    // Where in the service's configuration section the install mode is, as a JSON pointer
    // ("/a/b": key "b" of the object under key "a"); empty: no install mode.
    std::string install_mode_pointer;
};

// Holds the configured updater settings ("updater" section) and makes updaters from them.
class UpdaterService : public Service {
  public:
    explicit UpdaterService(UpdaterServiceSettings settings);
    std::string name() const override { return "updater"; }
    Status init(App& app) override;
    // Requests in flight end: the program is ending.
    void exiting(App& app) override;
    const UpdaterConfig& config() const { return config_; }
    // An updater builder from the configured state; a started installer ends the process, and
    // a failed one starts this program again.
    UpdaterBuilder builder(const App& app) const;
    // How clients are made (libcurl unless replaced, as the tests' loopback servers need).
    void set_client_factory(HttpClientFactory factory) { factory_ = std::move(factory); }
    // Whether a failed install starts this program file again (a test binary is not the
    // program to start).
    void set_relaunch_on_failure(bool relaunch) { relaunch_ = relaunch; }

  private:
    UpdaterServiceSettings settings_;
    UpdaterConfig config_;
    HttpClientFactory factory_;
    std::shared_ptr<AbortSignal> abort_ = std::make_shared<AbortSignal>();
    bool relaunch_ = true;
};

}  // namespace shell
