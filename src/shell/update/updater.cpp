/*
 * Checks the configured endpoints for a release manifest and turns a newer release into an Update.
 * The Update downloads its bytes under a size bound, verifies them with minisign and hands them to
 * the platform's installer, which ends the process. Updater and each Update it makes share one
 * read-only UpdaterSettings through a shared pointer. Every client made for the check or the
 * download therefore gets the same user agent, timeout, hook, factory and abort signal.
 * UpdaterBuilder refuses an empty or non-HTTPS endpoint list before any Updater exists.
 * UpdaterService builds the config from the app's "updater" section and from an environment
 * variable that names a version to treat as reached.
 */
#include "shell/update/updater.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "shell/core/platform.h"
#include "shell/text/url.h"
#include "shell/update/curl_client.h"
#include "shell/update/minisign.h"
#include "shell/update/update_manifest.h"

namespace shell {

namespace {

// Copies the decoded bytes unchanged into a string, embedded NULs included, because the minisign
// parsers take text.
std::string text_of(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The version of a "version:" field, leading "v"s dropped, against the release's.
bool same_version(std::string_view field, const Version& release) {
    while (field.starts_with('v')) field.remove_prefix(1);
    // Leading "v"s are already gone, so "vv1.2.0" is compared as "1.2.0" by Version equality; text
    // that does not parse as a version must equal the release's own to_string() exactly.
    if (auto parsed = Version::parse(field)) return *parsed == release;
    return field == release.to_string();
}

}  // namespace

// The user agent and timeout go in before the hook runs, so a hook can change them.
Result<std::unique_ptr<HttpClient>> UpdaterSettings::make_client(uint64_t max_body) const {
    HttpClientBuilder builder;
    builder.with_user_agent(std::string(kUpdaterUserAgent));
    // Zero means no timeout, and so does a negative count: either leaves the builder's default in
    // place.
    if (timeout.count() > 0) builder.with_timeout(timeout);
    // The hook takes the builder by value and returns one, and what it returns replaces the whole
    // builder.
    if (client_hook) builder = client_hook(std::move(builder));
    // The bound and the abort are the updater's own, whatever a hook made of the builder.
    builder.with_max_body(max_body);
    builder.with_abort(abort);
    // An empty factory falls back to the libcurl client.
    return client_factory ? client_factory(builder) : make_curl_client(builder);
}

// Decodes and parses the key first, then the signature, then checks the bytes against both; any
// step that fails returns its own error and skips the rest. The trusted comment is read only after
// minisign::verify has accepted the signature.
Status verify_update_signature(std::span<const uint8_t> bytes, const std::string& signature,
                               const std::string& pubkey, const Version& version) {
    auto key_text = base64_decode(pubkey);
    if (!key_text) return fail("the updater's public key is not base64");
    auto key = minisign::PublicKey::parse(text_of(*key_text));
    if (!key) return key.error();
    auto signature_text = base64_decode(signature);
    if (!signature_text) return fail("the update's signature is not base64");
    auto parsed = minisign::Signature::parse(text_of(*signature_text));
    if (!parsed) return parsed.error();
    if (auto valid = minisign::verify(*key, *parsed, bytes); !valid) return valid;
    std::string_view comment = parsed->trusted_comment;
    // Splits the trusted comment on tabs and checks each field. For "a:1\tversion:1.2.0" the
    // fields are "a:1" and "version:1.2.0", and only the second is compared. A comment with no
    // "version:" field passes; with several, each one must match.
    while (!comment.empty()) {
        auto tab = comment.find('\t');
        auto field = comment.substr(0, tab);
        // 8 is the length of "version:".
        if (field.starts_with("version:") && !same_version(field.substr(8), version)) {
            return fail("the signature was made for version " + std::string(field.substr(8)) +
                        ", not " + version.to_string());
        }
        // Without this break, npos + 1 wraps to 0, remove_prefix(0) leaves the last field in
        // place, and the loop never ends.
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    return ok();
}

// ---------------------------------------------------------------- check

Result<std::optional<Update>> Updater::check() const {
    // Holds the latest transport or parse error only; an endpoint that answers with a failing
    // status does not overwrite it.
    std::optional<Error> last_error;
    std::optional<ReleaseManifest> manifest;
    // Endpoints are tried in their configured order, and the first that yields a parsed manifest
    // ends the loop.
    for (const auto& endpoint : settings_->config.endpoints) {
        // The abort is checked between endpoints, so a set signal stops the loop before the next
        // request starts.
        if (settings_->abort && settings_->abort->is_set()) return fail(request_aborted(endpoint));
        // Each endpoint gets a fresh client, bounded to kMaxManifestBytes (4 MiB).
        auto client = settings_->make_client(kMaxManifestBytes);
        if (!client) return client.error();
        std::string body;
        auto response = (*client)->get(endpoint, "application/json",
                                       [&](const HttpResponse&, std::span<const uint8_t> chunk) {
                                           body.append(chunk.begin(), chunk.end());
                                           return ok();
                                       });
        if (!response) {
            last_error = response.error();
            continue;
        }
        // A 204 from any endpoint means there is no update, and the endpoints after it are not
        // asked.
        if (response->status == 204) return std::optional<Update>();
        // A failing status moves on without recording an error, so if every endpoint answers that
        // way the check reports no update rather than an error.
        if (!response->success()) continue;
        auto parsed = parse_release_manifest(body);
        if (!parsed) {
            last_error = parsed.error();
            continue;
        }
        manifest = std::move(*parsed);
        break;
    }
    // For example, a transport error at the first endpoint and a 500 at the second returns the
    // transport error; with no error recorded at all, the answer is no update.
    if (!manifest) {
        if (last_error) return *last_error;
        return std::optional<Update>();
    }
    // Only a strictly greater version counts; an equal or older release gives none.
    if (!(manifest->version > settings_->config.current_version)) return std::optional<Update>();
    // The platform's target_keys may be empty on a system with no known target.
    if (!settings_->platform.target_keys) return fail("the updater knows no target of this system");
    // The keys depend on the bundle kind; pick returns the first key present in a "platforms"
    // manifest, or the flat download.
    auto download = manifest->pick(settings_->platform.target_keys(settings_->config.bundle_kind));
    if (!download) return download.error();
    Update update;
    update.version = manifest->version;
    update.date = manifest->pub_date;
    update.notes = manifest->notes;
    update.download_url = download->url;
    update.signature = download->signature;
    // The Update keeps the same settings pointer, so download and install use the endpoints'
    // configuration, key and abort signal.
    update.settings_ = settings_;
    return std::optional<Update>(std::move(update));
}

// ---------------------------------------------------------------- download and install

Result<ByteBuffer> Update::download(const ChunkCallback& on_chunk) const {
    // The scheme is checked before any client is built, so a non-HTTPS address sends no request.
    auto address = Url::parse(download_url);
    if (!address || address->scheme() != "https") {
        return fail("the update's address " + download_url + " does not use HTTPS");
    }
    // The same bound limits the client's body and the buffer below; it defaults to
    // kMaxDownloadBytes (1 GiB).
    const uint64_t limit = settings_->max_download;
    auto client = settings_->make_client(limit);
    if (!client) return client.error();
    ByteBuffer bytes;
    std::optional<uint64_t> total;
    // Makes the Content-Length read and the reserve happen on the first chunk only.
    bool head_seen = false;
    auto response = (*client)->get(
        download_url, "application/octet-stream",
        [&](const HttpResponse& head, std::span<const uint8_t> chunk) -> Status {
            // A chunk under a failing head is refused with the status text and is not stored.
            if (!head.success()) {
                return fail("Download request failed with status: " + status_text(head.status));
            }
            if (!head_seen) {
                head_seen = true;
                if (auto length = head.header("content-length")) {
                    // parse_content_length can yield none; total then stays empty and on_chunk is
                    // told no total.
                    total = parse_content_length(*length);
                }
                // Once, to the announced length; never past the bound.
                if (total) bytes.reserve(std::min(*total, limit));
            }
            // Compares against the room left, which cannot underflow because bytes.size() never
            // exceeds limit. With limit 100 and 90 stored, an 11-byte chunk fails (11 > 10), while
            // a 10-byte one fills the buffer exactly.
            if (chunk.size() > limit - bytes.size()) return fail(body_too_large(limit));
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            // Reports the chunk after it is stored, with the announced total or none.
            if (on_chunk) on_chunk(chunk.size(), total);
            return ok();
        });
    if (!response) return response.error();
    // The callback checks only heads that came with a chunk, so the final status is checked here
    // as well.
    if (!response->success()) {
        return fail("Download request failed with status: " + status_text(response->status));
    }
    // The signature covers the whole file and is checked only once the whole file is in, so a
    // returned buffer has always passed verification.
    if (auto valid = verify_update_signature(bytes, signature, settings_->config.pubkey, version);
        !valid) {
        return valid.error();
    }
    return bytes;
}

// Verifies again because the bytes are the caller's and need not be the ones download returned.
Result<std::unique_ptr<StartedInstaller>> Update::start_installer(
    std::span<const uint8_t> bytes) const {
    if (auto valid = verify_update_signature(bytes, signature, settings_->config.pubkey, version);
        !valid) {
        return valid.error();
    }
    // An empty start function means this platform cannot install.
    if (!settings_->platform.start) return fail("the updater cannot install on this system");
    // The version string, install mode, relaunch flag and skip-variable name go with the bytes.
    // UpdaterService::init reads that variable, so a program started again after a failed install
    // is told which version to skip.
    return settings_->platform.start({bytes, version.to_string(), settings_->config.install_mode,
                                      settings_->relaunch_on_failure,
                                      settings_->config.skip_update_variable});
}

// Turns any exception from preparing the installer into a Status, as the header promises.
Status Update::install(std::span<const uint8_t> bytes) const {
    // Whatever goes wrong before the installer runs is an error the caller goes on from.
    std::optional<Result<std::unique_ptr<StartedInstaller>>> started;
    try {
        started.emplace(start_installer(bytes));
    } catch (const std::bad_alloc&) {
        return fail("out of memory while preparing the installer");
    } catch (const std::exception& e) {
        return fail(std::string("the installer could not be prepared: ") + e.what());
    } catch (...) {
        return fail("the installer could not be prepared");
    }
    // A failed start returns its error and the process goes on.
    if (!*started) return started->error();
    // The started installer's ties stay to the process's end.
    if (settings_->end_process) settings_->end_process();
    // Reached only when end_process is empty or returns.
    return fail("the installer started but the process did not end");
}

// ---------------------------------------------------------------- builder and service

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::nanoseconds value) {
    settings_.timeout = value;
    return *this;
}

UpdaterBuilder& UpdaterBuilder::client_hook(HttpClientHook hook) {
    settings_.client_hook = std::move(hook);
    return *this;
}

// Validates a copy of the settings; the builder itself stays usable.
Result<Updater> UpdaterBuilder::build() const {
    if (settings_.config.endpoints.empty()) return fail("the updater has no endpoint");
    for (const auto& endpoint : settings_.config.endpoints) {
        if (!endpoint.starts_with("https://")) {
            return fail("the updater endpoint " + endpoint + " does not use HTTPS");
        }
    }
    // The Updater moves the settings into a shared const copy, which all of its Updates then
    // share.
    return Updater(settings_);
}

UpdaterService::UpdaterService(UpdaterServiceSettings settings) : settings_(std::move(settings)) {}

Status UpdaterService::init(App& app) {
    // Starts from an empty config, so a second init does not keep endpoints from the first.
    config_ = UpdaterConfig{};
    config_.current_version = app.context().package.version;
    config_.bundle_kind = settings_.bundle_kind;
    config_.skip_update_variable = settings_.skip_update_variable;
    // Started again after a failed install of a version: that one counts as reached, so this run
    // offers only newer ones.
    const char* skip = settings_.skip_update_variable.empty()
                           ? nullptr
                           : std::getenv(settings_.skip_update_variable.c_str());
    // getenv is skipped when no variable is named, and it yields null when the variable is unset.
    if (skip) {
        // Only raises the version. With 1.2.0 running and the variable set to "1.3.0", checks
        // offer only releases newer than 1.3.0. A value of "1.1.0", or text that does not parse,
        // changes nothing.
        if (auto version = Version::parse(skip); version && *version > config_.current_version) {
            config_.current_version = *version;
        }
    }
    const auto* section = app.plugin_config("updater");
    // Without a usable section the config has no endpoints, so init succeeds but build later fails
    // with "no endpoint".
    if (!section || !section->is_object()) return ok();
    if (auto it = section->find("endpoints"); it != section->end() && it->is_array()) {
        for (const auto& endpoint : *it) {
            // Entries that are not strings are skipped without error.
            if (endpoint.is_string()) config_.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    if (auto it = section->find("pubkey"); it != section->end() && it->is_string()) {
        config_.pubkey = it->get<std::string>();
    }
    if (!settings_.install_mode_pointer.empty()) {
        // nlohmann's json_pointer constructor throws on malformed text, such as a pointer without
        // a leading "/", so the construction is wrapped to turn that into a failure.
        std::optional<nlohmann::json::json_pointer> at;
        try {
            at.emplace(settings_.install_mode_pointer);
        } catch (const nlohmann::json::exception&) {
            return fail("the updater's install mode pointer " + settings_.install_mode_pointer +
                        " is no JSON pointer");
        }
        // A pointer to a missing path or to a non-string value leaves install_mode empty.
        if (section->contains(*at) && section->at(*at).is_string()) {
            config_.install_mode = section->at(*at).get<std::string>();
        }
    }
    return ok();
}

void UpdaterService::exiting(App&) {
    // abort_ is the same object every builder's settings hold, so setting it here reaches the
    // requests of every updater this service made.
    abort_->set();
}

UpdaterBuilder UpdaterService::builder(const App& app) const {
    UpdaterSettings settings;
    settings.config = config_;
    settings.client_factory = factory_;
    // Captures the app by value; once an installer has started, the process ends with exit code 0.
    settings.end_process = [app] { app.terminate(0); };
    settings.relaunch_on_failure = relaunch_;
    settings.abort = abort_;
    return UpdaterBuilder(std::move(settings));
}

}  // namespace shell
