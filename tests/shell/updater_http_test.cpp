// The updater against a real loopback HTTPS server: the check's answers, the manifest's forms
// and target keys, the download with its signature check and Content-Length rule, the abort
// switch, what the updater asks of its platform, and the install step starting a stand-in
// installer.

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <random>
#include <thread>

#include "updater_fixture.h"

namespace {

using namespace updater_test;
using ordered = nlohmann::ordered_json;

struct Ended {};  // what the test's end_process throws instead of ending the test

// server_ and signatures_ are static, so one loopback server and the signatures made for served
// packages are shared by every test of the suite.
class UpdaterTest : public ::testing::Test {
  protected:
    // The server is created before the suite's first test and deleted after its last. SetUp
    // asserts that it runs, so a server that failed to start fails each test at once.
    static void SetUpTestSuite() { server_ = new LoopbackServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server().running()) << "the loopback server did not start";
    }

    static LoopbackServer& server() { return *server_; }

    // A build error is reported as a test failure before the value is taken.
    static shell::Updater updater(shell::UpdaterSettings settings) {
        auto built = shell::UpdaterBuilder(std::move(settings)).build();
        EXPECT_TRUE(built) << built.error().message;
        return std::move(built).value();
    }
    static shell::Updater updater() { return updater(loopback_settings(server())); }

    static void serve_manifest(const ordered& manifest) {
        server().route("/latest.json", {{"body", manifest.dump()},
                                        {"headers", {{"Content-Type", "application/json"}}}});
    }
    // Builds a manifest in the platforms form with a single target key (linux-x86_64 unless given)
    // and the notes text fixes, which the check tests expect back.
    static ordered release(const std::string& version, const std::string& url,
                           const std::string& signature, const std::string& key = "linux-x86_64") {
        return {{"version", version},
                {"notes", "fixes"},
                {"platforms", {{key, {{"url", url}, {"signature", signature}}}}}};
    }

    // A signed package served at /NAME; its bytes.
    static std::string serve_package(const std::string& name, std::string bytes,
                                     const std::string& comment = "", bool legacy = false) {
        auto file = server().put(name, bytes);
        signatures_[name] = sign(file, comment, legacy);
        server().route("/" + name, {{"file", name}});
        return bytes;
    }
    static std::string signature_of(const std::string& name) { return signatures_[name]; }

    // Checks against the served manifest; the update it must find.
    static shell::Update found_update(shell::UpdaterSettings settings) {
        auto checked = updater(std::move(settings)).check();
        EXPECT_TRUE(checked) << checked.error().message;
        EXPECT_TRUE(checked && checked->has_value());
        if (!checked || !checked->has_value()) throw std::runtime_error("no update");
        return std::move(**checked);
    }
    static shell::Update found_update() { return found_update(loopback_settings(server())); }

    static inline LoopbackServer* server_ = nullptr;
    static inline std::map<std::string, std::string> signatures_;
};

// The fixed seed 7 makes the same size and prefix always give the same bytes. The prefix comes
// first and counts toward the size.
std::string random_bytes(size_t size, std::string prefix = "") {
    std::mt19937 generator(7);
    std::string out = std::move(prefix);
    while (out.size() < size) out.push_back(static_cast<char>(generator()));
    return out;
}

// --- the check

TEST_F(UpdaterTest, NoContentErrorsAndSilenceGiveNoUpdate) {
    // A 204, a 404 and a 500 each give a successful check with no update, even though the body
    // names a higher version.
    for (int status : {204, 404, 500}) {
        server().route("/latest.json", {{"status", status}, {"body", "{\"version\":\"9.9.9\"}"}});
        auto checked = updater().check();
        ASSERT_TRUE(checked) << status << ": " << checked.error().message;
        EXPECT_FALSE(checked->has_value()) << status;
    }
    // The last request logged shows that the check asks for JSON and sends the updater's own user
    // agent.
    auto request = server().requests().back();
    EXPECT_EQ(request["path"], "/latest.json");
    EXPECT_EQ(request["accept"], "application/json");
    EXPECT_EQ(request["user_agent"], std::string(shell::kUpdaterUserAgent));
}

TEST_F(UpdaterTest, TwelveSecondsOfSilenceEndAtTheTenSecondTimeOut) {
    // The server waits 12 seconds before answering. The check must fail at the updater's time-out,
    // between 9.9 and 11.5 seconds, rather than wait for the answer.
    server().route("/latest.json", {{"delay", 12}, {"body", "{}"}});
    const auto start = std::chrono::steady_clock::now();
    auto checked = updater().check();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(checked);
    EXPECT_GE(elapsed, 9900ms);
    EXPECT_LT(elapsed, 11500ms);
}

TEST_F(UpdaterTest, OnlyANewerVersionIsAnUpdate) {
    struct Case {
        const char* version;
        bool update;
    };
    // The outcomes imply a current version of 0.3.14. A pre-release of 0.3.15 and 0.3.14 with
    // build metadata count as newer, 0.3.14-rc.1 counts as older, and a manifest version with a
    // leading v is accepted.
    for (auto c : {Case{"0.3.14", false}, Case{"0.3.15", true}, Case{"0.3.15-beta.1", true},
                   Case{"0.3.14-rc.1", false}, Case{"0.3.14+build.1", true}, Case{"0.3.13", false},
                   Case{"v0.3.15", true}}) {
        serve_manifest(release(c.version, server().url("/pkg"), "c2ln"));
        auto checked = updater().check();
        ASSERT_TRUE(checked) << c.version << ": " << checked.error().message;
        EXPECT_EQ(checked->has_value(), c.update) << c.version;
        if (c.update) {
            // The update carries the chosen target's address and signature and the manifest's
            // notes, unchanged.
            EXPECT_EQ((*checked)->download_url, server().url("/pkg"));
            EXPECT_EQ((*checked)->signature, "c2ln");
            EXPECT_EQ((*checked)->notes, "fixes");
        }
    }
}

TEST_F(UpdaterTest, TheBundleKindsKeyWinsThenThePlainKey) {
    struct Case {
        const char* name;
        const char* bundle_kind;
        std::vector<std::string> keys;  // in the manifest's order
        const char* chosen;             // empty: the check fails
    };
    // The key for the configured bundle kind wins wherever it sits in the manifest. With no kind,
    // or no key for that kind, the plain linux-x86_64 key is used. Without either, the check fails
    // and the error names the plain key.
    const std::vector<Case> cases = {
        {"kind key first", "deb", {"linux-x86_64-deb", "linux-x86_64"}, "linux-x86_64-deb"},
        {"plain key first", "deb", {"linux-x86_64", "linux-x86_64-deb"}, "linux-x86_64-deb"},
        {"no kind recorded", "", {"linux-x86_64-deb", "linux-x86_64"}, "linux-x86_64"},
        {"another kind", "run", {"linux-x86_64-deb", "linux-x86_64"}, "linux-x86_64"},
        {"the run kind", "run", {"linux-x86_64-run", "linux-x86_64"}, "linux-x86_64-run"},
        {"only the plain key", "deb", {"linux-x86_64"}, "linux-x86_64"},
        {"only other systems", "deb", {"windows-x86_64", "windows-x86_64-nsis"}, ""},
    };
    for (const auto& c : cases) {
        ordered manifest = {{"version", "0.3.15"}, {"platforms", ordered::object()}};
        for (const auto& key : c.keys) {
            manifest["platforms"][key] = {{"url", server().url("/" + key)}, {"signature", "c2ln"}};
        }
        serve_manifest(manifest);
        auto settings = loopback_settings(server());
        settings.config.bundle_kind = c.bundle_kind;
        auto checked = updater(settings).check();
        // *c.chosen is false only for an empty text, which marks the case where the check must
        // fail.
        if (*c.chosen) {
            ASSERT_TRUE(checked && checked->has_value()) << c.name;
            EXPECT_EQ((*checked)->download_url, server().url(std::string("/") + c.chosen))
                << c.name;
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message,
                      "the platform `linux-x86_64` was not found on the response `platforms` "
                      "object");
        }
    }
}

TEST_F(UpdaterTest, TheFlatFormNeedsItsUrlAndSignature) {
    // The flat form puts url and signature at the top level of the manifest instead of under
    // platforms.
    serve_manifest({{"version", "0.3.15"}, {"url", server().url("/flat")}, {"signature", "c2ln"}});
    auto update = found_update();
    EXPECT_EQ(update.download_url, server().url("/flat"));
    EXPECT_EQ(update.signature, "c2ln");

    struct Case {
        ordered manifest;
        const char* error;
    };
    // The last case, an older version lacking its signature, still fails. So the form is checked
    // before any version comparison could report that there is no update.
    const std::vector<Case> cases = {
        {{{"version", "0.3.15"}, {"signature", "c2ln"}},
         "the `url` field was not set on the updater response"},
        {{{"version", "0.3.15"}, {"url", server().url("/flat")}},
         "the `signature` field was not set on the updater response"},
        // Not newer, and still no readable manifest.
        {{{"version", "0.3.14"}, {"url", server().url("/flat")}},
         "the `signature` field was not set on the updater response"},
    };
    for (const auto& c : cases) {
        serve_manifest(c.manifest);
        auto checked = updater().check();
        ASSERT_FALSE(checked) << c.error;
        EXPECT_EQ(checked.error().message, c.error);
    }
}

TEST_F(UpdaterTest, ABadPublicationDateFailsTheCheck) {
    auto manifest = release("0.3.15", server().url("/pkg"), "c2ln");
    // February 30 does not exist, so this well-formed but impossible date fails the whole check.
    // The error starts with a fixed prefix.
    manifest["pub_date"] = "2024-02-30T10:00:00Z";
    serve_manifest(manifest);
    auto checked = updater().check();
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().message.starts_with("invalid value for `pub_date`: "))
        << checked.error().message;

    // A leap-day date with fractional seconds and an offset is accepted and handed back exactly as
    // written.
    manifest["pub_date"] = "2024-02-29T10:00:00.5+03:00";
    serve_manifest(manifest);
    EXPECT_EQ(found_update().date, "2024-02-29T10:00:00.5+03:00");
}

// --- the download

TEST_F(UpdaterTest, TheDownloadPassesOnlyAMatchingSignature) {
    REQUIRE_STAND_IN_KEY();
    TempFolder keys;
    auto [other_secret, other_pub] = make_key(keys.path);
    struct Case {
        const char* name;
        std::string comment;
        bool legacy = false;
        bool other_key = false;
        bool tamper = false;
        bool passes = true;
    };
    // These pass: prehashed and legacy signatures, with or without a version field (a v prefix
    // allowed) in the trusted comment. These fail: a version field naming another release, a
    // signature made with another key, and a package changed after signing.
    const std::vector<Case> cases = {
        {"prehashed", ""},
        {"legacy", "", true},
        {"version field", "timestamp:1700000000\tfile:pkg\tversion:0.3.15"},
        {"version field with v", "version:v0.3.15\tfile:pkg"},
        {"legacy with version field", "version:0.3.15", true},
        {"another version", "timestamp:1700000000\tversion:0.3.16", false, false, false, false},
        {"wrong key", "", false, true, false, false},
        {"one tampered byte", "", false, false, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own file name and route, so no case is served another case's bytes.
        const std::string name = "pkg-" + std::to_string(++n) + ".bin";
        std::string bytes = random_bytes(300000);
        auto file = server().put(name, bytes);
        auto signature =
            sign(file, c.comment, c.legacy, c.other_key ? other_secret : stand_in_secret());
        if (c.tamper) {
            // One bit of one byte is flipped after signing and the file is rewritten, so the
            // served bytes no longer match the signature.
            bytes[123456] ^= 1;
            server().put(name, bytes);
        }
        server().route("/" + name, {{"file", name}});
        serve_manifest(release("0.3.15", server().url("/" + name), signature));
        auto update = found_update();
        auto downloaded = update.download({});
        EXPECT_EQ(downloaded.ok(), c.passes)
            << c.name << (downloaded ? "" : ": " + downloaded.error().message);
        if (downloaded) {
            // A passing download returns exactly the bytes that were served.
            EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), bytes);
        }
    }
    auto request = server().requests().back();
    // Downloads ask for octet-stream and send the same user agent as the check.
    EXPECT_EQ(request["accept"], "application/octet-stream");
    EXPECT_EQ(request["user_agent"], std::string(shell::kUpdaterUserAgent));
}

TEST_F(UpdaterTest, AStatusOutsideTwoHundredFailsTheDownload) {
    server().route("/denied.bin", {{"status", 403}, {"body", "no"}});
    serve_manifest(release("0.3.15", server().url("/denied.bin"), "c2ln"));
    int chunks = 0;
    // The progress callback receives each chunk's size and the total if known. A 403 must fail
    // before any chunk is reported, with the status code and reason in the message.
    auto downloaded = found_update().download([&](size_t, std::optional<uint64_t>) { ++chunks; });
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, "Download request failed with status: 403 Forbidden");
    EXPECT_EQ(chunks, 0);
}

TEST_F(UpdaterTest, TheTotalIsAValidContentLengthOnly) {
    REQUIRE_STAND_IN_KEY();
    const std::string bytes = serve_package("sized.bin", random_bytes(200000));
    struct Case {
        const char* length;
        std::optional<uint64_t> total;
    };
    // With auto, the server announces the file's length, so every progress call reports it as the
    // total. With none, no length is sent and the total stays empty. Chunks of 8192 bytes ensure
    // several calls for 200000 bytes.
    for (auto c : {Case{"auto", bytes.size()}, Case{"none", std::nullopt}}) {
        server().route("/sized.bin",
                       {{"file", "sized.bin"}, {"length", c.length}, {"chunk", 8192}});
        serve_manifest(release("0.3.15", server().url("/sized.bin"), signature_of("sized.bin")));
        std::vector<std::optional<uint64_t>> totals;
        uint64_t sum = 0;
        auto downloaded = found_update().download([&](size_t chunk, std::optional<uint64_t> total) {
            sum += chunk;
            totals.push_back(total);
        });
        ASSERT_TRUE(downloaded) << c.length << ": " << downloaded.error().message;
        EXPECT_EQ(sum, bytes.size()) << c.length;
        EXPECT_GT(totals.size(), 1u) << c.length;
        for (const auto& total : totals) EXPECT_EQ(total, c.total) << c.length;
    }
    // A length that is no number leaves the body's end unknown: libcurl refuses such a
    // response, and the download fails before any chunk.
    server().route("/sized.bin", {{"file", "sized.bin"}, {"length", "abc"}});
    // Counts chunks for the malformed-length case, which must fail before any is delivered.
    int chunks = 0;
    auto downloaded = found_update().download([&](size_t, std::optional<uint64_t>) { ++chunks; });
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(chunks, 0);
}

// --- HTTPS only, redirects included

TEST_F(UpdaterTest, EveryRequestAndRedirectStaysOnHttps) {
    REQUIRE_STAND_IN_KEY();
    const std::string bytes = serve_package("moved.bin", random_bytes(100000));
    const auto manifest = release("0.3.15", server().url("/moved.bin"), signature_of("moved.bin"));
    server().route("/plain.json", {{"body", manifest.dump()}});
    server().route("/secure.json", {{"body", manifest.dump()}});
    // Builds a route that answers 302 with a Location header.
    auto redirect = [](const std::string& to) {
        return json{{"status", 302}, {"headers", {{"Location", to}}}};
    };
    // Counts logged requests whose scheme is not https. It must stay zero, showing that no plain
    // request ever reached the server.
    auto plain_requests = [] {
        auto all = server().requests();
        return std::count_if(all.begin(), all.end(),
                             [](const json& r) { return r["scheme"] != "https"; });
    };

    // The check: a redirect to HTTPS is followed, one to HTTP is refused before it is asked.
    struct CheckCase {
        std::string location;
        bool found;
    };
    // The first redirect stays on HTTPS and finds the update. The second points at plain HTTP and
    // must give no update without that request being made.
    for (const auto& c : {CheckCase{server().url("/secure.json"), true},
                          CheckCase{server().http_url("/plain.json"), false}}) {
        server().route("/latest.json", redirect(c.location));
        auto checked = updater().check();
        EXPECT_EQ(checked && checked->has_value(), c.found) << c.location;
    }
    EXPECT_EQ(plain_requests(), 0);

    // The download, redirected to HTTP, fails; an HTTP address is refused before any request.
    serve_manifest(manifest);
    auto update = found_update();
    server().route("/moved.bin", redirect(server().http_url("/moved.bin")));
    int chunks = 0;
    auto count = [&](size_t, std::optional<uint64_t>) { ++chunks; };
    EXPECT_FALSE(update.download(count));
    for (auto address : {server().http_url("/moved.bin"),
                         "HTTP://localhost:" + server().http_url("/moved.bin").substr(17),
                         std::string("ftp://localhost/moved.bin"), std::string("moved.bin")}) {
        const auto before = server().requests().size();
        // The found update's address is replaced in place, so the same signature is reused for
        // each attempt.
        update.download_url = address;
        auto refused = update.download(count);
        ASSERT_FALSE(refused) << address;
        EXPECT_EQ(refused.error().message,
                  "the update's address " + address + " does not use HTTPS");
        EXPECT_EQ(server().requests().size(), before) << address;
    }
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(plain_requests(), 0);

    // A redirect from one HTTPS address to another is followed, and the file found there passes
    // the same signature check.
    server().route("/moved.bin", redirect(server().url("/moved-on.bin")));
    server().route("/moved-on.bin", {{"file", "moved.bin"}});
    update.download_url = server().url("/moved.bin");
    auto downloaded = update.download(count);
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), bytes);
}

// --- bounded bodies

TEST_F(UpdaterTest, AManifestPastItsBoundFailsTheCheck) {
    // 64 KiB repeated 200 times is about 12.8 MB. Both the chunked and the announced form must
    // fail with the body_too_large message for kMaxManifestBytes.
    const std::string block(64 << 10, ' ');
    const auto too_large = shell::body_too_large(shell::kMaxManifestBytes);
    // Endless (chunked), and announced (its length known before the body).
    for (const char* length : {"none", "auto"}) {
        server().route("/latest.json", {{"body", block}, {"repeat", 200}, {"length", length}});
        auto checked = updater().check();
        ASSERT_FALSE(checked) << length;
        EXPECT_EQ(checked.error().message, too_large) << length;
    }
    // Up to the bound is read: spaces around a manifest are still JSON.
    auto manifest = release("0.3.15", server().url("/pkg"), "c2ln").dump();
    // Padding the manifest with spaces to exactly kMaxManifestBytes shows that a body of the bound
    // itself is read and parsed.
    const std::string padded =
        manifest + std::string(shell::kMaxManifestBytes - manifest.size(), ' ');
    server().route("/latest.json", {{"body", padded}, {"length", "none"}});
    auto checked = updater().check();
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_TRUE(checked->has_value());
}

TEST_F(UpdaterTest, ADownloadPastItsBoundFails) {
    REQUIRE_STAND_IN_KEY();
    const std::string bytes = serve_package("bounded.bin", random_bytes(300000));
    serve_manifest(release("0.3.15", server().url("/bounded.bin"), signature_of("bounded.bin")));
    struct Case {
        const char* name;
        uint64_t bound;
        json route;
        bool passes;
    };
    const uint64_t size = bytes.size();
    // A body of exactly the bound passes. A bound one byte short fails, whether the length is
    // announced or the body is chunked. An announced length one past the default bound fails
    // although the file itself is smaller.
    const std::vector<Case> cases = {
        {"exactly the bound, announced", size, {{"file", "bounded.bin"}}, true},
        {"exactly the bound, chunked", size, {{"file", "bounded.bin"}, {"length", "none"}}, true},
        {"announced past the bound", size - 1, {{"file", "bounded.bin"}}, false},
        {"chunked past the bound", size - 1, {{"file", "bounded.bin"}, {"length", "none"}}, false},
        {"announced past the default bound",
         shell::kMaxDownloadBytes,
         {{"file", "bounded.bin"}, {"length", std::to_string(shell::kMaxDownloadBytes + 1)}},
         false},
    };
    for (const auto& c : cases) {
        server().route("/bounded.bin", c.route);
        auto settings = loopback_settings(server());
        // max_download replaces the default bound for this updater alone.
        settings.max_download = c.bound;
        uint64_t received = 0;
        size_t chunks = 0;
        auto downloaded =
            found_update(settings).download([&](size_t chunk, std::optional<uint64_t>) {
                received += chunk;
                ++chunks;
            });
        EXPECT_EQ(downloaded.ok(), c.passes)
            << c.name << (downloaded ? "" : ": " + downloaded.error().message);
        if (c.passes) continue;
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().message, shell::body_too_large(c.bound)) << c.name;
        // Whatever the failure, no more than the bound reaches the callback.
        EXPECT_LE(received, c.bound) << c.name;
        // An announced length past the bound is refused before any of the body.
        if (!c.route.contains("length") || c.route["length"] != "none") {
            EXPECT_EQ(chunks, 0u) << c.name;
        }
    }
}

// --- the abort switch

TEST_F(UpdaterTest, TheAbortSwitchEndsARequestInFlight) {
    REQUIRE_STAND_IN_KEY();
    const std::string bytes = serve_package("stalled.bin", random_bytes(300000));
    struct Case {
        const char* name;
        std::string path;
        json route;
    };
    // Each case stalls for 60 seconds, so only the abort can end it soon. The expected message
    // tells an abort apart from a time-out.
    const std::vector<Case> cases = {
        // Stalls far past the request time-out, whose error is not the abort's.
        {"a check waiting for its answer", "/latest.json", {{"delay", 60}, {"body", "{}"}}},
        {"a download stalled mid-body",
         "/stalled.bin",
         {{"file", "stalled.bin"}, {"chunk", 16384}, {"chunk_delay", 60}}},
    };
    for (const auto& c : cases) {
        serve_manifest(
            release("0.3.15", server().url("/stalled.bin"), signature_of("stalled.bin")));
        auto settings = loopback_settings(server());
        auto signal = std::make_shared<shell::AbortSignal>();
        settings.abort = signal;
        // The update is found before the stalled route is set, because the check itself goes to
        // /latest.json, which the first case stalls.
        auto update = found_update(settings);
        server().route(c.path, c.route);

        const auto asked = server().requests().size();
        std::atomic<uint64_t> received = 0;
        std::optional<shell::Error> error;
        // The request runs on its own thread so the main thread can set the signal while it waits.
        // The error is read only after join.
        std::thread request([&] {
            if (c.path == "/latest.json") {
                auto checked = updater(settings).check();
                if (!checked) error = checked.error();
            } else {
                auto downloaded = update.download(
                    [&](size_t chunk, std::optional<uint64_t>) { received += chunk; });
                if (!downloaded) error = downloaded.error();
            }
        });
        // In flight: the server has the request, and for the download the body has begun.
        for (int i = 0; i < 400; ++i) {
            // Polls up to 400 times at 25 ms, about 10 seconds, until the server has logged the
            // new request and, for a download, some body has arrived. This makes the abort hit a
            // request in flight.
            if (server().requests().size() > asked && (c.path == "/latest.json" || received > 0)) {
                break;
            }
            std::this_thread::sleep_for(25ms);
        }
        signal->set();
        request.join();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->message, shell::request_aborted(server().url(c.path))) << c.name;
        // Fewer bytes than the package arrived, so the download ended before the body did.
        EXPECT_LT(received, bytes.size()) << c.name;
    }
}

TEST_F(UpdaterTest, NoRequestIsSentOnceTheAbortSwitchIsSet) {
    serve_manifest(release("0.3.15", server().url("/pkg"), "c2ln"));
    auto settings = loopback_settings(server());
    auto signal = std::make_shared<shell::AbortSignal>();
    settings.abort = signal;
    auto update = found_update(settings);
    // The signal is set after the update is found but before any further call. Both the check and
    // the download must then fail with the abort message, and the request log must not grow.
    signal->set();
    const auto asked = server().requests().size();

    auto checked = updater(settings).check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, shell::request_aborted(server().url("/latest.json")));
    auto downloaded = update.download({});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, shell::request_aborted(server().url("/pkg")));
    EXPECT_EQ(server().requests().size(), asked);
}

// --- the platform's part

// A platform that records what the updater asks of it.
struct RecordingPlatform {
    // Held stands for a started installer. Its alive flag is true while it exists, so a test can
    // tell whether the updater still held it when end_process ran.
    struct Held : shell::StartedInstaller {
        explicit Held(std::shared_ptr<bool> alive) : alive(std::move(alive)) {
            *this->alive = true;
        }
        ~Held() override { *alive = false; }
        std::shared_ptr<bool> alive;
    };
    std::optional<shell::Error> refusal;
    int starts = 0;
    std::string bytes, version, install_mode, skip_update_variable;
    bool relaunch_on_failure = false;
    std::shared_ptr<bool> held = std::make_shared<bool>(false);

    // The first function lists target keys for a bundle kind, the kind's own key before the plain
    // one. The second records each install request and returns either the configured refusal or a
    // new Held.
    shell::InstallPlatform platform() {
        return {[](const std::string& kind) {
                    return std::vector<std::string>{"test-os-" + kind, "test-os"};
                },
                [this](const shell::InstallRequest& request)
                    -> shell::Result<std::unique_ptr<shell::StartedInstaller>> {
                    ++starts;
                    bytes.assign(request.bytes.begin(), request.bytes.end());
                    version = request.version;
                    install_mode = request.install_mode;
                    skip_update_variable = request.skip_update_variable;
                    relaunch_on_failure = request.relaunch_on_failure;
                    if (refusal) return *refusal;
                    return std::unique_ptr<shell::StartedInstaller>(std::make_unique<Held>(held));
                }};
    }
};

TEST_F(UpdaterTest, TheTargetsAndTheInstallStepAreThePlatforms) {
    REQUIRE_STAND_IN_KEY();
    const std::string bytes = serve_package("any.bin", random_bytes(5000));
    struct Case {
        const char* name;
        std::optional<shell::Error> refusal;
        bool tamper = false;
        std::string error;  // empty: the process is ended
    };
    const std::vector<Case> cases = {
        {"started", {}, false, ""},
        {"refused by the platform", shell::fail("no installer here"), false, "no installer here"},
        {"bytes changed since the download", {}, true, "the signature does not match the file"},
    };
    for (const auto& c : cases) {
        // The manifest offers test-os, test-os-box and linux-x86_64, the last copied from test-os.
        // With bundle kind box, the platform's list selects test-os-box, and the update's address
        // confirms it.
        ordered manifest = release("0.3.15", server().url("/elsewhere"), "c2ln", "test-os");
        manifest["platforms"]["test-os-box"] = {{"url", server().url("/any.bin")},
                                                {"signature", signature_of("any.bin")}};
        manifest["platforms"]["linux-x86_64"] = manifest["platforms"]["test-os"];
        serve_manifest(manifest);
        RecordingPlatform recording;
        recording.refusal = c.refusal;
        auto settings = loopback_settings(server());
        settings.platform = recording.platform();
        settings.config.bundle_kind = "box";
        settings.config.skip_update_variable = "SKIP_ME";
        settings.relaunch_on_failure = true;
        bool held_at_end = false;
        // Records whether the installer was still held, then throws Ended so install never
        // returns. A started case therefore leaves installed empty.
        settings.end_process = [&] {
            held_at_end = *recording.held;
            throw Ended{};
        };
        auto update = found_update(settings);
        EXPECT_EQ(update.download_url, server().url("/any.bin")) << c.name;
        auto downloaded = update.download({});
        ASSERT_TRUE(downloaded) << c.name << ": " << downloaded.error().message;
        // One byte is changed after the download, so install's own signature check must refuse
        // before the platform is asked.
        if (c.tamper) (*downloaded)[10] ^= 1;

        std::optional<shell::Status> installed;
        try {
            installed = update.install(*downloaded);
        } catch (const Ended&) {
        }
        if (c.error.empty()) {
            EXPECT_FALSE(installed) << c.name << ": the process was not ended";
            EXPECT_TRUE(held_at_end) << c.name << ": the installer's ties went before the end";
            EXPECT_EQ(recording.bytes, bytes) << c.name;
            EXPECT_EQ(recording.version, "0.3.15") << c.name;
            EXPECT_EQ(recording.install_mode, "quiet") << c.name;
            EXPECT_EQ(recording.skip_update_variable, "SKIP_ME") << c.name;
            EXPECT_TRUE(recording.relaunch_on_failure) << c.name;
            continue;
        }
        // A refusal comes back as a failed Status. The platform was asked once, except when the
        // bytes were tampered with.
        ASSERT_TRUE(installed && !*installed) << c.name;
        EXPECT_EQ(installed->error().message, c.error) << c.name;
        EXPECT_EQ(recording.starts, c.tamper ? 0 : 1) << c.name;
    }
}

// --- the install

class UpdaterInstallTest : public UpdaterTest {
  protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        REQUIRE_STAND_IN_KEY();
        record_ = temp_.path / "installer.jsonl";
        setenv("ZANDREL_INSTALLER_RECORD", record_.c_str(), 1);
        setenv("TMPDIR", temp_.path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZANDREL_INSTALLER_RECORD");
        unsetenv("TMPDIR");
    }

    // Downloads the served package and installs it; whether the process was to end.
    bool download_and_install(const std::string& name) {
        serve_manifest(release("0.3.15", server().url("/" + name), signature_of(name)));
        auto settings = loopback_settings(server());
        settings.end_process = [] { throw Ended{}; };
        auto update = found_update(settings);
        auto downloaded = update.download({});
        EXPECT_TRUE(downloaded) << downloaded.error().message;
        if (!downloaded) return false;
        try {
            install_error_ = update.install(*downloaded);
        } catch (const Ended&) {
            return true;
        }
        return false;
    }

    // The stand-in installer's record, once it has written one.
    json record() {
        // Waits up to 200 × 50 ms, 10 seconds, for the installer to write. Only the first line is
        // parsed. With exceptions turned off, a missing or bad record gives a discarded JSON value
        // rather than throwing.
        for (int i = 0; i < 200 && !fs::exists(record_); ++i) std::this_thread::sleep_for(50ms);
        std::string text = read_file(record_);
        return json::parse(text.substr(0, text.find('\n')), nullptr, false);
    }

    void expect_started_as_installer(const json& got) {
        ASSERT_TRUE(got.is_object()) << "the installer left no record";
        ASSERT_EQ(got["argv"].size(), 3u) << got.dump();
        EXPECT_EQ(got["argv"][1], "--quiet");
        EXPECT_EQ(got["argv"][2], "--update");
        fs::path exe = got["exe"].get<std::string>();
        EXPECT_EQ(exe.parent_path().parent_path(), temp_.path) << exe;
        EXPECT_EQ(got["exe_mode"], 0700);
        EXPECT_EQ(got["dir_mode"], 0700);
        EXPECT_EQ(got["own_session"], true);
        EXPECT_EQ(got["stdin"], "/dev/null");
        EXPECT_EQ(got["extra_fds"], 0);
        EXPECT_EQ(read_file(exe), read_file(ZANDREL_STANDIN_INSTALLER));
    }

    TempFolder temp_;
    fs::path record_;
    shell::Status install_error_ = shell::ok();
};

TEST_F(UpdaterInstallTest, ElfBytesServedAsADebAreStartedAsTheInstaller) {
    // The installer's executable bytes are served under a .deb name, and the updater must still
    // start them as the installer.
    serve_package("update.deb", read_file(ZANDREL_STANDIN_INSTALLER));
    EXPECT_TRUE(download_and_install("update.deb")) << install_error_.error().message;
    expect_started_as_installer(record());
}

TEST_F(UpdaterInstallTest, AZipArchiveIsUnpackedAndItsInstallerStarted) {
    auto archive_path = temp_.path / "update.zip";
    {
        int error = 0;
        zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_TRUE(archive);
        static const std::string readme = "read me first\n";
        static const std::string installer = read_file(ZANDREL_STANDIN_INSTALLER);
        // zip_source_buffer with 0 does not take the data, so the buffers must last until
        // zip_close; static keeps them alive. The updater must start the installer from among the
        // archive's files.
        for (auto [name, bytes] :
             {std::pair{"README", &readme}, {"bin/zandrel-setup", &installer}}) {
            zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
            ASSERT_GE(zip_file_add(archive, name, source, 0), 0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    serve_package("update.zip", read_file(archive_path));
    EXPECT_TRUE(download_and_install("update.zip")) << install_error_.error().message;
    expect_started_as_installer(record());
}

TEST_F(UpdaterInstallTest, AWindowsInstallerIsRefusedAndNothingStarts) {
    // Bytes beginning MZ\x90 must be refused: install returns an error and no record file appears.
    serve_package("setup.exe", random_bytes(4096, "MZ\x90"));
    EXPECT_FALSE(download_and_install("setup.exe"));
    ASSERT_FALSE(install_error_);
    EXPECT_TRUE(install_error_.error().message.starts_with("the update is no installer"))
        << install_error_.error().message;
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(UpdaterInstallTest, TheInstallChecksTheSignatureAgain) {
    serve_package("again.bin", read_file(ZANDREL_STANDIN_INSTALLER));
    serve_manifest(release("0.3.15", server().url("/again.bin"), signature_of("again.bin")));
    auto settings = loopback_settings(server());
    settings.end_process = [] { throw Ended{}; };
    auto update = found_update(settings);
    auto downloaded = update.download({});
    ASSERT_TRUE(downloaded);
    (*downloaded)[100] ^= 1;
    // The package was signed and downloaded intact. Changing one byte afterwards must make install
    // refuse with the signature error.
    auto installed = update.install(*downloaded);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "the signature does not match the file");
    // The pause gives any wrongly started installer time to write its record before its absence is
    // checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
