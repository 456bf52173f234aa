#pragma once
// Updates: the program's updaters, the quick check, the download-progress rule and the update
// routine that the start-up flow and the update commands share.

#include <chrono>
#include <cstdint>
#include <optional>

#include "shell/core/app.h"
#include "shell/update/updater.h"

namespace zandrel {

// The product's side of the updater service: the bundle kind recorded at build time, the
// variable ZANDREL_SKIP_UPDATE and the install mode under "windows", key "installMode".
shell::UpdaterServiceSettings updater_service_settings();

// An updater from the configured settings with this request time-out and the client hook below.
shell::Result<shell::Updater> build_updater(const shell::App& app, std::chrono::seconds seconds,
                                            std::chrono::nanoseconds nanoseconds);
// The connect time-out of 5 s; nothing else changed.
shell::HttpClientBuilder configure_update_client(shell::HttpClientBuilder builder);
// One check with the 10-second updater: true only when it found a newer release; false on every
// failure, a thrown one included.
bool has_app_update(const shell::App& app);

// Whole percentages of a download, at most 100: each chunk gives the fraction to show when the
// percentage changed (never 0, which the page shows before the download), none otherwise.
class DownloadProgress {
  public:
    std::optional<double> on_chunk(uint64_t length, std::optional<uint64_t> total);

  private:
    uint64_t downloaded_ = 0;
    uint64_t last_percent_ = 0;
};

// The quick check, the second check, the download with progress in "splash" and the install.
// Returns when no installer was started; every error is dropped, thrown ones included.
void run_update_routine(const shell::App& app);

// The start-up flow (a worker task): the update routine, then the main UI and, on the main
// thread, the after-splash start.
void run_splash_update(shell::App app);

// The update commands' tasks; each answers the request itself.
void check_app_update(const shell::App& app, const shell::Responder& responder);
void install_app_update(const shell::App& app, const shell::Responder& responder);

}  // namespace zandrel
