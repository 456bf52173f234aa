// The updater's download and signature check of a large signed package from a loopback HTTPS
// server, beside `curl -o /dev/null` of the same address and `minisign -V` of the same file, as
// ratios of the medians of one run, and the minor page faults of each download.
//
//   update_bench [MEGABYTES (100)] [ROUNDS (5)]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <sys/resource.h>

#include "updater_loopback.h"

namespace {

using namespace updater_test;
using Clock = std::chrono::steady_clock;

// Times one round; if the round reports failure the whole benchmark exits with status 1, so a
// failed round never enters a median.
double seconds_of(const std::function<bool()>& fn) {
    const auto start = Clock::now();
    if (!fn()) {
        std::fprintf(stderr, "update_bench: a round failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Minor page faults so far, of this process or of its waited-for children.
long minor_faults(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_minflt;
}

// Takes its samples by value so sorting leaves the caller's vector as it was; with an even count
// it picks the upper middle, e.g. sorted [1, 2, 3, 4] gives values[2] = 3, and rounds > 0 in main
// keeps the vector from being empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (stand_in_secret().empty() || megabytes == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: update_bench [MEGABYTES] [ROUNDS] (needs the stand-in key)\n");
        return 2;
    }
    LoopbackServer server;
    if (!server.running()) {
        std::fprintf(stderr, "update_bench: the loopback server did not start\n");
        return 1;
    }
    // megabytes << 20 counts MiB, so 100 gives 104857600 bytes, always a multiple of 8; the fixed
    // seed makes the same incompressible content every run.
    std::string bytes(megabytes << 20, '\0');
    std::mt19937_64 generator(1);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = generator();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    auto file = server.put("package.bin", bytes);
    bytes.clear();
    auto signature = minisign_sign(file);
    if (!signature) return 1;
    // Puts the public key beside the package, where the minisign command below reads it as file +
    // ".pub".
    write_file(file.string() + ".pub",
               read_file(fs::path(stand_in_secret()).parent_path() / "minisign.pub"));
    // The package path is served from the stored file, and latest.json advertises its address and
    // signature, so each check below finds this update.
    server.route("/package.bin", {{"file", "package.bin"}});
    server.route("/latest.json", {{"body", json{{"version", "0.3.15"},
                                                {"url", server.url("/package.bin")},
                                                {"signature", *signature}}
                                               .dump()}});
    auto settings = loopback_settings(server);
    settings.timeout = 180s;
    auto updater = shell::UpdaterBuilder(settings).build();
    if (!updater) return 1;

    std::vector<double> ours, curl, minisign;
    std::vector<double> our_faults, curl_faults;
    for (int round = 0; round < rounds; ++round) {
        // A fresh check each round; the outer result must succeed and the inner must hold an
        // update, or the benchmark exits.
        auto checked = updater->check();
        if (!checked || !*checked) return 1;
        const auto& update = **checked;
        // Counts this process's faults across the download only.
        const long faults = minor_faults(RUSAGE_SELF);
        ours.push_back(seconds_of([&] {
            uint64_t received = 0;
            auto downloaded = update.download([&](size_t chunk, auto) { received += chunk; });
            // The progress callback sums chunk sizes; the round succeeds only if the total equals
            // the exact package size.
            return downloaded && received == (megabytes << 20);
        }));
        our_faults.push_back(double(minor_faults(RUSAGE_SELF) - faults));
        const long child_faults = minor_faults(RUSAGE_CHILDREN);
        curl.push_back(seconds_of([&] {
            // --fail turns an HTTP error into a nonzero exit, which fails the round.
            return run({"curl", "-sS", "--fail", "-o", "/dev/null", "--cacert", server.ca_file(),
                        server.url("/package.bin")}) == 0;
        }));
        curl_faults.push_back(double(minor_faults(RUSAGE_CHILDREN) - child_faults));
        minisign.push_back(seconds_of([&] {
            return run({"minisign", "-Vq", "-p", file.string() + ".pub", "-m", file, "-x",
                        file.string() + ".minisig"}) == 0;
        }));
    }
    // Ratios of medians, e.g. 2.0 s against curl's 1.6 s gives 1.25, and with minisign at 0.5 s
    // the second ratio is 2.0 / 2.1 ≈ 0.95.
    const double o = median(ours), c = median(curl), m = median(minisign);
    std::printf("update_bench: %zu MB, median of %d rounds\n", megabytes, rounds);
    // MB/s is megabytes over the median seconds: 100 MB in 2 s prints 50.0.
    std::printf("  updater download + verify   %8.3f s  (%7.1f MB/s)\n", o, megabytes / o);
    std::printf("  curl -o /dev/null           %8.3f s\n", c);
    std::printf("  minisign -V                 %8.3f s\n", m);
    std::printf("  page faults: updater %.0f, curl %.0f\n", median(our_faults),
                median(curl_faults));
    std::printf("  ratio to curl               %8.2f\n", o / c);
    std::printf("  ratio to curl + minisign    %8.2f\n", o / (c + m));
    return 0;
}
