// The start-up update flow and the update commands on the simulated back end, with an update
// server played by a scripted HTTP client and packages signed with the build's stand-in key.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/main.h"
#include "app/splash.h"
#include "app/update.h"
#include "shell/update/updater.h"
#include "sim/sim.h"
#include "updater_fixture.h"
#include "zandrel_assets.h"
#include "zandrel_config.h"

namespace {

using namespace updater_test;
using shell::HttpClientBuilder;

// The server answers by exact address, so these strings must match what the updater asks for.
const std::string kManifestUrl = std::string(zandrel::build::kSiteUrl) + "/api/desktop/latest.json";
const std::string kPackageUrl = std::string(zandrel::build::kSiteUrl) + "/update/zandrel.run";

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> chunks;
    std::function<void()> raise;  // called once this many chunks were delivered
    // raise_after may equal the number of chunks: the delivery loop takes one extra step, so the
    // hook can also fire after the last chunk.
    size_t raise_after = 0;
};

// The update server: answers by address, records each request and each client's settings.
class ScriptedServer {
  public:
    // The replies in turn, the last one for every later request.
    void answer_in_turn(const std::string& url, std::vector<Reply> replies) {
        // Replaces any earlier script for the address; requests already answered are not replayed.
        std::lock_guard lock(mutex_);
        replies_[url] = std::move(replies);
    }
    void answer(const std::string& url, Reply reply) {
        answer_in_turn(url, std::vector{std::move(reply)});
    }
    // A request for the address waits on the program's clock, sleeping, until release().
    void hold(const std::string& url, shell::App app) {
        // Only one address is held at a time; a later hold replaces the earlier address and clock.
        std::lock_guard lock(mutex_);
        held_ = url;
        sleeper_ = std::move(app);
    }
    // released_ is atomic, so a client thread waiting outside the mutex sees the change.
    void release() { released_ = true; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<HttpClientBuilder> clients() {
        std::lock_guard lock(mutex_);
        return clients_;
    }
    long count(const std::string& url) {
        auto all = requests();
        return std::count(all.begin(), all.end(), url);
    }
    // Each client the updater builds records its builder settings, such as the time-outs and user
    // agent, and answers from this server's shared script. So clients() tells how many clients
    // were made and with which settings.
    shell::HttpClientFactory factory() {
        return [this](const HttpClientBuilder& builder)
                   -> shell::Result<std::unique_ptr<shell::HttpClient>> {
            std::lock_guard lock(mutex_);
            clients_.push_back(builder);
            return std::unique_ptr<shell::HttpClient>(std::make_unique<Client>(*this));
        };
    }

  private:
    class Client : public shell::HttpClient {
      public:
        explicit Client(ScriptedServer& server) : server_(server) {}
        // An unscripted address gets 404 with an empty body. The reply is chosen and the hold is
        // checked under the mutex, but the wait happens outside it, so other requests, including
        // other held downloads, go on while this one sleeps.
        shell::Result<shell::HttpResponse> get(const std::string& url, const std::string&,
                                               const shell::BodySink& sink) override {
            Reply reply{404, {}, {}, {}, 0};
            std::optional<shell::App> sleeper;
            {
                std::lock_guard lock(server_.mutex_);
                server_.requests_.push_back(url);
                if (auto it = server_.replies_.find(url); it != server_.replies_.end()) {
                    reply = it->second.front();
                    // The front reply is removed only while more than one remains, so the last
                    // reply answers every later request.
                    if (it->second.size() > 1) it->second.erase(it->second.begin());
                }
                if (url == server_.held_) sleeper = server_.sleeper_;
            }
            while (sleeper && !server_.released_) sleeper->sleep(10ms);
            shell::HttpResponse head{reply.status, reply.headers};
            // The loop runs one step past the last chunk, so that the raise hook can fire there
            // before the break.
            for (size_t i = 0; i <= reply.chunks.size(); ++i) {
                if (reply.raise && i == reply.raise_after) reply.raise();
                if (i == reply.chunks.size()) break;
                const auto& chunk = reply.chunks[i];
                auto bytes =
                    std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
                // When the sink refuses a chunk, the request ends with the sink's error and the
                // remaining chunks are not sent.
                if (auto accepted = sink(head, bytes); !accepted) return accepted.error();
            }
            return head;
        }

      private:
        ScriptedServer& server_;
    };
    std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> replies_;
    std::string held_;
    std::optional<shell::App> sleeper_;
    std::atomic<bool> released_ = false;
    std::vector<std::string> requests_;
    std::vector<HttpClientBuilder> clients_;
};

// Ceiling division, so there are at most parts chunks: 10 bytes in 4 parts gives a step of 3 and
// chunks of 3, 3, 3 and 1; 9 bytes gives only three chunks of 3. Empty bytes give no chunks, and
// parts must not be 0.
std::vector<std::string> split_into(const std::string& bytes, size_t parts) {
    std::vector<std::string> chunks;
    const size_t step = (bytes.size() + parts - 1) / parts;
    for (size_t at = 0; at < bytes.size(); at += step) chunks.push_back(bytes.substr(at, step));
    return chunks;
}

std::string script(std::string_view text, std::optional<double> progress) {
    return zandrel::splash_status_script(text, progress);
}

// Each test points the installer's record file and TMPDIR at its own temporary folder, and gives
// the updater clients made by the scripted server.
class UpdateFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STAND_IN_KEY();
        record_ = temp_.path / "installer.jsonl";
        setenv("ZANDREL_INSTALLER_RECORD", record_.c_str(), 1);
        setenv("TMPDIR", temp_.path.c_str(), 1);
        // Installed on the fixture's app only; tests that build their own program install the
        // factory on it as well.
        app.service<shell::UpdaterService>()->set_client_factory(server.factory());
    }
    // Both variables are removed again, so later tests do not inherit this test's folder.
    void TearDown() override {
        unsetenv("ZANDREL_INSTALLER_RECORD");
        unsetenv("TMPDIR");
    }

    // The manifest of version 0.3.15 and its package, signed, sent in four chunks.
    void offer(const std::string& bytes, const std::string& comment = "") {
        // The package is signed from a file. A non-empty comment goes into the signature; the
        // bad-signature test passes one naming 0.3.16 against this manifest's 0.3.15.
        auto file = temp_.path / "package";
        write_file(file, bytes);
        auto signature = sign(file, comment);
        json manifest = {
            {"version", "0.3.15"},
            {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}}}};
        manifest_ = manifest.dump();
        // The manifest comes as one chunk. The package comes in four chunks under a Content-Length
        // of its full size, which is why the download scripts step through quarters.
        server.answer(kManifestUrl, {200, {}, {manifest_}});
        server.answer(
            kPackageUrl,
            {200, {{"content-length", std::to_string(bytes.size())}}, split_into(bytes, 4)});
    }
    // The installer built for these tests, read from the path the build supplies.
    std::string installer() { return read_file(ZANDREL_STANDIN_INSTALLER); }

    bool logged(const std::string& entry) {
        return std::find(sim.log.begin(), sim.log.end(), entry) != sim.log.end();
    }
    // Runs the set-up step and the start-up flow; the exit code when the process was ended.
    std::optional<int> start_up() {
        shell::start(app);
        sim.pump();
        // nullopt while the program is still running; set once the program has asked to exit.
        return sim.exit_code;
    }
    // Runs until the download is asked for and keeps it waiting there; splash_at_download then
    // holds the splash window's scripts and requests, and the rest runs.
    void pause_at_download(const std::function<void()>& run) {
        // The download request sleeps until release(), so the state captured below is the state
        // while it is in flight.
        server.hold(kPackageUrl, app);
        run();
        // Exactly one package request must be waiting before the state is taken.
        ASSERT_EQ(server.count(kPackageUrl), 1);
        if (sim.windows.contains("splash")) {
            splash_scripts_ = sim.scripts("splash");
            splash_requests_ = sim.windows.at("splash").requests;
            splash_visible_ = sim.windows.at("splash").visible;
        }
        main_at_download_ = sim.windows.contains("main");
        server.release();
        // Advancing the clock past one 10 ms sleep lets the held request finish after the release.
        sim.advance(10ms);
    }

    // Declared before the program, so it is destroyed after it: the factory captures this server
    // and every client keeps a reference into it.
    ScriptedServer server;
    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
    TempFolder temp_;
    fs::path record_;
    std::vector<std::string> splash_scripts_, splash_requests_;
    bool splash_visible_ = false, main_at_download_ = false;
    std::string manifest_;
};

// A 204 for the manifest means there is no update. The splash is made and destroyed without ever
// being shown, the main UI and overlay open, and only one manifest request is made, by one client.
TEST_F(UpdateFlowTest, WithoutAnUpdateTheSplashStaysHiddenAndTheMainUiOpens) {
    server.answer(kManifestUrl, {204, {}, {}});
    EXPECT_EQ(start_up(), std::nullopt);
    EXPECT_TRUE(logged("create_window splash"));
    EXPECT_TRUE(sim.windows.contains("main"));
    EXPECT_TRUE(sim.windows.contains("overlay"));
    EXPECT_TRUE(logged("destroy splash"));
    EXPECT_EQ(server.requests(), std::vector<std::string>{kManifestUrl});
    // The quick check's client: the 10-second request time-out and the 5-second connect one.
    ASSERT_EQ(server.clients().size(), 1u);
    EXPECT_EQ(server.clients()[0].timeout, 10s);
    EXPECT_EQ(server.clients()[0].connect_timeout, 5s);
    EXPECT_EQ(server.clients()[0].user_agent, std::string(shell::kUpdaterUserAgent));
}

// With an update, the manifest is fetched twice and then the package, under time-outs of 10, 180
// and 180 seconds. The splash is shown with quarter steps and then the installing text, and the
// main UI is never built.
TEST_F(UpdateFlowTest, AnUpdateIsDownloadedWithProgressAndItsInstallerEndsTheProgram) {
    offer(installer());
    EXPECT_EQ(start_up(), 0);
    // Checked twice, then downloaded, under the 10-, 180- and 180-second time-outs.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{kManifestUrl, kManifestUrl, kPackageUrl}));
    auto clients = server.clients();
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0].timeout, 10s);
    EXPECT_EQ(clients[1].timeout, 180s);
    EXPECT_EQ(clients[2].timeout, 180s);
    for (const auto& client : clients) EXPECT_EQ(client.connect_timeout, 5s);

    const auto& texts = zandrel::splash_texts(0x0409);
    EXPECT_EQ(sim.scripts("splash"),
              (std::vector<std::string>{
                  script(texts.downloading, 0.0), script(texts.downloading, 0.25),
                  script(texts.downloading, 0.5), script(texts.downloading, 0.75),
                  script(texts.downloading, 1.0), script(texts.installing, std::nullopt)}));
    EXPECT_EQ(sim.windows.at("splash").requests, (std::vector<std::string>{"show", "focus"}));
    EXPECT_TRUE(sim.windows.at("splash").visible);
    EXPECT_FALSE(sim.windows.contains("main"));
    EXPECT_FALSE(sim.windows.contains("overlay"));

    // The installer's record appears on its own schedule, so the test polls up to 200 times 50 ms,
    // 10 seconds in all.
    for (int i = 0; i < 200 && !fs::exists(record_); ++i) std::this_thread::sleep_for(50ms);
    auto text = read_file(record_);
    // Parsing with exceptions off turns a broken first line into a discarded value, so the
    // is_object check fails with its message instead of throwing.
    auto record = json::parse(text.substr(0, text.find('\n')), nullptr, false);
    ASSERT_TRUE(record.is_object()) << "the installer did not start";
    EXPECT_EQ(record["argv"][1], "--quiet");
    EXPECT_EQ(record["argv"][2], "--update");
}

TEST_F(UpdateFlowTest, ARussianUiGetsTheRussianTexts) {
    // A separate program with the language set as in the test's name; its updater needs the
    // scripted factory too.
    auto q = sim::make_program([](sim::SimBackend& s) { s.language = 0x0419; });
    q.app.service<shell::UpdaterService>()->set_client_factory(server.factory());
    offer(installer());
    shell::start(q.app);
    q.sim->pump();
    EXPECT_EQ(q.sim->exit_code, 0);
    auto scripts = q.sim->scripts("splash");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.front(), script("Загрузка обновления…", 0.0));
    EXPECT_EQ(scripts.back(), script("Установка обновления…", std::nullopt));
    EXPECT_EQ(q.sim->webviews.at("splash").url,
              zandrel::splash_page_address(
                  zandrel::splash_page(zandrel_splash_logo(), "Проверка обновлений…")));
}

// The splash is already shown and focused, with a first progress of 0.0, when the download starts,
// and "main" does not exist yet. After the signature is rejected, the main UI and overlay open,
// the splash is destroyed and no installer runs.
TEST_F(UpdateFlowTest, ABadSignatureOpensTheMainUiAfterTheSplashWasShown) {
    offer(installer(), "version:0.3.16");
    pause_at_download([&] { EXPECT_EQ(start_up(), std::nullopt); });
    EXPECT_EQ(splash_scripts_, std::vector<std::string>{script("Downloading update…", 0.0)});
    EXPECT_EQ(splash_requests_, (std::vector<std::string>{"show", "focus"}));
    EXPECT_TRUE(splash_visible_);
    EXPECT_FALSE(main_at_download_);
    EXPECT_TRUE(sim.windows.contains("main"));
    EXPECT_TRUE(sim.windows.contains("overlay"));
    EXPECT_TRUE(logged("destroy splash"));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(UpdateFlowTest, NoUpdateAtTheSecondCheckKeepsTheSplashHidden) {
    offer(installer());
    // The first manifest offers the update and every later check gets 500, so the second check
    // finds nothing and the package is never asked for.
    server.answer_in_turn(kManifestUrl, {{200, {}, {manifest_}}, {500, {}, {}}});
    EXPECT_EQ(start_up(), std::nullopt);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{kManifestUrl, kManifestUrl}));
    EXPECT_TRUE(sim.windows.contains("main"));
    EXPECT_TRUE(logged("destroy splash"));
}

TEST_F(UpdateFlowTest, AnInstallerThatIsNoneOfOursOpensTheMainUi) {
    // A properly signed package that is not the expected installer: it is downloaded once, then
    // the main UI opens instead of an install.
    offer("MZ" + std::string(1000, 'x'));
    EXPECT_EQ(start_up(), std::nullopt);
    EXPECT_EQ(server.count(kPackageUrl), 1);
    EXPECT_TRUE(sim.windows.contains("main"));
    EXPECT_TRUE(sim.windows.contains("overlay"));
    EXPECT_TRUE(logged("destroy splash"));
}

// A body longer than its Content-Length: the bar stops full.
TEST_F(UpdateFlowTest, ABodyLongerThanAnnouncedStopsTheBarFull) {
    // The Content-Length announces half the body. After the first quarter of the bytes the bar is
    // at 0.5 and after the second at 1.0, and the last two chunks add no scripts.
    const std::string bytes = installer();
    offer(bytes);
    server.answer(
        kPackageUrl,
        {200, {{"content-length", std::to_string(bytes.size() / 2)}}, split_into(bytes, 4)});
    EXPECT_EQ(start_up(), 0);
    const auto& texts = zandrel::splash_texts(0x0409);
    EXPECT_EQ(sim.scripts("splash"),
              (std::vector<std::string>{
                  script(texts.downloading, 0.0), script(texts.downloading, 0.5),
                  script(texts.downloading, 1.0), script(texts.installing, std::nullopt)}));
}

// What the updater's HTTP client may throw, and where.
struct Thrower {
    const char* name;
    std::function<void()> raise;
};
// Three kinds of throw, including a value that is not a std::exception.
const std::vector<Thrower> kThrowers = {
    {"bad_alloc", [] { throw std::bad_alloc(); }},
    {"runtime_error", [] { throw std::runtime_error("the client broke"); }},
    {"an int", [] { throw 7; }},
};
// DownloadMidway raises after two of the package's four chunks; the other places raise before the
// first chunk of their reply.
enum class Where { QuickCheck, SecondCheck, DownloadStart, DownloadMidway };
const std::vector<std::pair<Where, const char*>> kWheres = {
    {Where::QuickCheck, "at the quick check"},
    {Where::SecondCheck, "at the second check"},
    {Where::DownloadStart, "at the download"},
    {Where::DownloadMidway, "midway through the download"},
};

class UpdateThrowTest : public UpdateFlowTest {
  protected:
    // Scripts a normal offer, then replaces the reply at the chosen place with a copy whose hook
    // throws.
    void throw_at(Where where, const Thrower& thrower) {
        const std::string bytes = installer();
        offer(bytes);
        Reply manifest{200, {}, {manifest_}, {}, 0};
        Reply package{
            200, {{"content-length", std::to_string(bytes.size())}}, split_into(bytes, 4), {}, 0};
        Reply throwing =
            where == Where::QuickCheck || where == Where::SecondCheck ? manifest : package;
        throwing.raise = thrower.raise;
        throwing.raise_after = where == Where::DownloadMidway ? 2 : 0;
        switch (where) {
            case Where::QuickCheck:
                server.answer(kManifestUrl, throwing);
                break;
            case Where::SecondCheck:
                // The first check gets the manifest; the throwing reply, being last, answers every
                // check after it.
                server.answer_in_turn(kManifestUrl, {manifest, throwing});
                break;
            // DownloadStart and DownloadMidway both go on the package address and differ only in
            // raise_after.
            default:
                server.answer(kPackageUrl, throwing);
                break;
        }
    }
};

// All 3 throwers at all 4 places, 12 runs, each on a fresh program that shares the fixture's
// server; throw_at rescripts the server before each run. Each run must open the main UI and
// overlay with no splash left and no installer started.
TEST_F(UpdateThrowTest, WhateverTheUpdaterThrowsTheStartUpFlowOpensTheMainUi) {
    for (const auto& thrower : kThrowers) {
        for (const auto& [where, where_name] : kWheres) {
            auto q = sim::make_program();
            q.app.service<shell::UpdaterService>()->set_client_factory(server.factory());
            throw_at(where, thrower);
            shell::start(q.app);
            q.sim->pump();
            const std::string name = std::string(thrower.name) + " " + where_name;
            EXPECT_EQ(q.sim->exit_code, std::nullopt) << name;
            EXPECT_TRUE(q.sim->windows.contains("main")) << name;
            EXPECT_TRUE(q.sim->windows.contains("overlay")) << name;
            EXPECT_FALSE(q.sim->windows.contains("splash")) << name;
            EXPECT_FALSE(fs::exists(record_)) << name;
        }
    }
}

// The same 12 cases, run in turn on one app through the page's install command. Each answer is ok
// with null and no splash is left behind.
TEST_F(UpdateThrowTest, WhateverTheUpdaterThrowsTheInstallCommandAnswersNull) {
    ASSERT_TRUE(
        sim::build_main_with_page(app, std::string(zandrel::build::kSiteUrl) + "/dashboard"));
    for (const auto& thrower : kThrowers) {
        for (const auto& [where, where_name] : kWheres) {
            throw_at(where, thrower);
            const std::string name = std::string(thrower.name) + " " + where_name;
            auto answer = sim.invoke("page", *shell::Url::parse(zandrel::build::kSiteUrl),
                                     "install_app_update");
            EXPECT_TRUE(answer.ok) << name;
            EXPECT_EQ(answer.value, nullptr) << name;
            EXPECT_FALSE(sim.windows.contains("splash")) << name;
            // Only when every manifest request throws is the check command also expected to answer
            // false.
            if (where == Where::QuickCheck) {
                answer = sim.invoke("page", *shell::Url::parse(zandrel::build::kSiteUrl),
                                    "check_app_update");
                EXPECT_TRUE(answer.ok) << name;
                EXPECT_EQ(answer.value, false) << name;
            }
        }
    }
    EXPECT_EQ(sim.exit_code, std::nullopt);
    EXPECT_FALSE(fs::exists(record_));
}

// The splash window's build is made to fail; the flow still downloads the package and the
// installer still ends the program.
TEST_F(UpdateFlowTest, AMissingSplashWindowDoesNotStopTheFlow) {
    sim.fail_window.insert("splash");
    offer(installer());
    EXPECT_EQ(start_up(), 0);
    EXPECT_FALSE(sim.windows.contains("splash"));
    EXPECT_EQ(server.count(kPackageUrl), 1);
}

// --- the commands

class UpdateCommandTest : public UpdateFlowTest {
  protected:
    // Builds "main" with "page" on the site's dashboard, so the commands below come from the
    // site's origin.
    void SetUp() override {
        UpdateFlowTest::SetUp();
        ASSERT_TRUE(
            sim::build_main_with_page(app, std::string(zandrel::build::kSiteUrl) + "/dashboard"));
    }
    sim::Answer invoke(const std::string& command) {
        return sim.invoke("page", *shell::Url::parse(zandrel::build::kSiteUrl), command);
    }
};

// check_app_update answers ok in every case: true when an update is offered, false for 204, 404,
// 500 or a body that is not JSON. It never creates a splash.
TEST_F(UpdateCommandTest, CheckAnswersTrueOrFalseAndNeverAnError) {
    offer(installer());
    auto answer = invoke("check_app_update");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, true);
    for (int status : {204, 404, 500}) {
        server.answer(kManifestUrl, {status, {}, {"{}"}});
        answer = invoke("check_app_update");
        EXPECT_TRUE(answer.ok) << status;
        EXPECT_EQ(answer.value, false) << status;
    }
    server.answer(kManifestUrl, {200, {}, {"not json"}});
    EXPECT_EQ(invoke("check_app_update").value, false);
    EXPECT_FALSE(sim.windows.contains("splash"));
}

// Without an update, the install command still makes the splash and destroys it again, and "main"
// stays open.
TEST_F(UpdateCommandTest, InstallWithoutAnUpdateMakesTheSplashHiddenClosesItAndAnswersNull) {
    server.answer(kManifestUrl, {204, {}, {}});
    auto answer = invoke("install_app_update");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_TRUE(logged("create_window splash"));
    EXPECT_TRUE(logged("destroy splash"));
    EXPECT_TRUE(sim.windows.contains("main"));
}

// A splash built beforehand is reused rather than built again, is shown and focused for the
// download, and is destroyed once the 403 fails it.
TEST_F(UpdateCommandTest, AFailedDownloadClosesAnExistingSplashAndChecksAreNotReused) {
    offer(installer());
    server.answer(kPackageUrl, {403, {}, {"denied"}});
    ASSERT_TRUE(zandrel::create_splash_window(app));
    EXPECT_EQ(invoke("check_app_update").value, true);
    // The command's task, with an answer that can come after the download.
    auto answer = std::make_shared<std::optional<sim::Answer>>();
    shell::Responder responder([answer](bool ok, const json& value) { *answer = {ok, value}; });
    pause_at_download([&] {
        app.spawn_task([this, responder] { zandrel::install_app_update(app, responder); });
        sim.pump();
        EXPECT_FALSE(*answer);  // pending while the download waits
    });
    ASSERT_TRUE(*answer);
    EXPECT_TRUE((*answer)->ok);
    EXPECT_EQ((*answer)->value, nullptr);
    EXPECT_EQ(splash_requests_, (std::vector<std::string>{"show", "focus"}));
    // One request from the check command plus two made by the install itself: the install does not
    // reuse the earlier check.
    EXPECT_EQ(server.count(kManifestUrl), 3);
    EXPECT_EQ(std::count(sim.log.begin(), sim.log.end(), "create_window splash"), 1);
    EXPECT_TRUE(logged("destroy splash"));
}

// Three installs wait at once on held downloads while a fourth call, a check, is answered. After
// the release each install answers null because of the 403.
TEST_F(UpdateCommandTest, SlowDownloadsHoldBackNoOtherCall) {
    offer(installer());
    server.answer(kPackageUrl, {403, {}, {"denied"}});
    std::vector<std::shared_ptr<std::optional<sim::Answer>>> installs;
    server.hold(kPackageUrl, app);
    for (int i = 0; i < 3; ++i) {
        auto answer = installs.emplace_back(std::make_shared<std::optional<sim::Answer>>());
        shell::Responder responder([answer](bool ok, const json& value) { *answer = {ok, value}; });
        app.spawn_task([this, responder] { zandrel::install_app_update(app, responder); });
    }
    sim.pump();
    ASSERT_EQ(server.count(kPackageUrl), 3);  // three downloads, each waiting for its server
    // A fourth call is answered while they wait.
    auto check = invoke("check_app_update");
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.value, true);
    for (const auto& answer : installs) EXPECT_FALSE(*answer);
    server.release();
    sim.advance(10ms);
    for (const auto& answer : installs) {
        ASSERT_TRUE(*answer);
        EXPECT_EQ((*answer)->value, nullptr);
    }
}

// When the installer starts, the command gets no answer and the program exits with 0. The splash
// is left visible, with the installing text as its last script.
TEST_F(UpdateCommandTest, AStartedInstallerEndsTheProgramWithoutAnAnswer) {
    offer(installer());
    auto answer = invoke("install_app_update");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "no answer");
    EXPECT_EQ(sim.exit_code, 0);
    EXPECT_TRUE(sim.windows.at("splash").visible);
    EXPECT_EQ(sim.scripts("splash").back(), script("Installing update…", std::nullopt));
}

}  // namespace
