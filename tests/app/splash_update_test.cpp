// The start-up update flow and the update commands on the simulated back end, with an update
// server played by a scripted HTTP client and packages signed with the build's stand-in key.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/main.h"
#include "app/splash.h"
#include "app/update.h"
#include "shell/services/updater.h"
#include "sim/sim.h"
#include "updater_fixture.h"
#include "zandrel_assets.h"
#include "zandrel_config.h"

namespace {

using namespace updater_test;
using shell::HttpClientBuilder;

const std::string kManifestUrl = std::string(zandrel::build::kSiteUrl) + "/api/desktop/latest.json";
const std::string kPackageUrl = std::string(zandrel::build::kSiteUrl) + "/update/zandrel.run";

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> chunks;
};

// The update server: answers by address, records each request and each client's settings.
class ScriptedServer {
  public:
    void answer(const std::string& url, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[url] = std::move(reply);
    }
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
    // Runs before each reply, on the requesting thread.
    std::function<void(const std::string& url)> on_request;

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
        shell::Result<shell::HttpResponse> get(const std::string& url, const std::string&,
                                               const shell::BodySink& sink) override {
            {
                std::lock_guard lock(server_.mutex_);
                server_.requests_.push_back(url);
            }
            if (server_.on_request) server_.on_request(url);
            Reply reply{404, {}, {}};
            {
                std::lock_guard lock(server_.mutex_);
                if (auto it = server_.replies_.find(url); it != server_.replies_.end()) {
                    reply = it->second;
                }
            }
            shell::HttpResponse head{reply.status, reply.headers};
            for (const auto& chunk : reply.chunks) {
                auto bytes =
                    std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
                if (auto accepted = sink(head, bytes); !accepted) return accepted.error();
            }
            return head;
        }

      private:
        ScriptedServer& server_;
    };
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
    std::vector<HttpClientBuilder> clients_;
};

std::vector<std::string> split_into(const std::string& bytes, size_t parts) {
    std::vector<std::string> chunks;
    const size_t step = (bytes.size() + parts - 1) / parts;
    for (size_t at = 0; at < bytes.size(); at += step) chunks.push_back(bytes.substr(at, step));
    return chunks;
}

std::string script(std::string_view text, std::optional<double> progress) {
    return zandrel::splash_status_script(text, progress);
}

class UpdateFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STAND_IN_KEY();
        record_ = temp_.path / "installer.jsonl";
        setenv("ZANDREL_INSTALLER_RECORD", record_.c_str(), 1);
        setenv("TMPDIR", temp_.path.c_str(), 1);
        app.service<shell::UpdaterService>()->set_client_factory(server.factory());
    }
    void TearDown() override {
        unsetenv("ZANDREL_INSTALLER_RECORD");
        unsetenv("TMPDIR");
    }

    // The manifest of version 0.3.15 and its package, signed, sent in four chunks.
    void offer(const std::string& bytes, const std::string& comment = "") {
        auto file = temp_.path / "package";
        write_file(file, bytes);
        auto signature = sign(file, comment);
        json manifest = {
            {"version", "0.3.15"},
            {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}}}};
        server.answer(kManifestUrl, {200, {}, {manifest.dump()}});
        server.answer(
            kPackageUrl,
            {200, {{"content-length", std::to_string(bytes.size())}}, split_into(bytes, 4)});
    }
    std::string installer() { return read_file(ZANDREL_STANDIN_INSTALLER); }

    bool logged(const std::string& entry) {
        return std::find(sim.log.begin(), sim.log.end(), entry) != sim.log.end();
    }
    // Runs the set-up step and the start-up flow; the exit code when the process was ended.
    std::optional<int> start_up() {
        try {
            shell::start(app);
            sim.pump();
        } catch (const sim::Terminated& ended) {
            return ended.code;
        }
        return std::nullopt;
    }
    // The splash window's scripts and requests as the download begins.
    void watch_splash_at_download() {
        server.on_request = [this](const std::string& url) {
            if (url != kPackageUrl || !sim.windows.contains("splash")) return;
            at_download_scripts_ = sim.scripts("splash");
            at_download_requests_ = sim.windows.at("splash").requests;
        };
    }

    ScriptedServer server;
    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
    TempFolder temp_;
    fs::path record_;
    std::vector<std::string> at_download_scripts_, at_download_requests_;
};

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

    for (int i = 0; i < 200 && !fs::exists(record_); ++i) std::this_thread::sleep_for(50ms);
    auto text = read_file(record_);
    auto record = json::parse(text.substr(0, text.find('\n')), nullptr, false);
    ASSERT_TRUE(record.is_object()) << "the installer did not start";
    EXPECT_EQ(record["argv"][1], "--quiet");
    EXPECT_EQ(record["argv"][2], "--update");
}

TEST_F(UpdateFlowTest, ARussianUiGetsTheRussianTexts) {
    auto q = sim::make_program([](sim::SimBackend& s) { s.language = 0x0419; });
    q.app.service<shell::UpdaterService>()->set_client_factory(server.factory());
    offer(installer());
    try {
        shell::start(q.app);
        q.sim->pump();
        FAIL() << "the installer did not end the program";
    } catch (const sim::Terminated& ended) {
        EXPECT_EQ(ended.code, 0);
    }
    auto scripts = q.sim->scripts("splash");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.front(), script("Загрузка обновления…", 0.0));
    EXPECT_EQ(scripts.back(), script("Установка обновления…", std::nullopt));
    EXPECT_EQ(q.sim->webviews.at("splash").url,
              zandrel::splash_page_address(
                  zandrel::splash_page(zandrel_splash_logo(), "Проверка обновлений…")));
}

TEST_F(UpdateFlowTest, ABadSignatureOpensTheMainUiAfterTheSplashWasShown) {
    offer(installer(), "version:0.3.16");
    watch_splash_at_download();
    EXPECT_EQ(start_up(), std::nullopt);
    EXPECT_EQ(at_download_scripts_, std::vector<std::string>{script("Downloading update…", 0.0)});
    EXPECT_EQ(at_download_requests_, (std::vector<std::string>{"show", "focus"}));
    EXPECT_TRUE(sim.windows.contains("main"));
    EXPECT_TRUE(sim.windows.contains("overlay"));
    EXPECT_TRUE(logged("destroy splash"));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(UpdateFlowTest, NoUpdateAtTheSecondCheckKeepsTheSplashHidden) {
    offer(installer());
    int checks = 0;
    server.on_request = [&](const std::string& url) {
        if (url == kManifestUrl && ++checks == 2) server.answer(kManifestUrl, {500, {}, {}});
    };
    EXPECT_EQ(start_up(), std::nullopt);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{kManifestUrl, kManifestUrl}));
    EXPECT_TRUE(sim.windows.contains("main"));
    EXPECT_TRUE(logged("destroy splash"));
}

TEST_F(UpdateFlowTest, AnInstallerThatIsNoneOfOursOpensTheMainUi) {
    offer("MZ" + std::string(1000, 'x'));
    EXPECT_EQ(start_up(), std::nullopt);
    EXPECT_EQ(server.count(kPackageUrl), 1);
    EXPECT_TRUE(sim.windows.contains("main"));
    EXPECT_TRUE(sim.windows.contains("overlay"));
    EXPECT_TRUE(logged("destroy splash"));
}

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
    void SetUp() override {
        UpdateFlowTest::SetUp();
        ASSERT_TRUE(
            sim::build_main_with_page(app, std::string(zandrel::build::kSiteUrl) + "/dashboard"));
    }
    sim::Answer invoke(const std::string& command) {
        return sim.invoke("page", *shell::Url::parse(zandrel::build::kSiteUrl), command);
    }
};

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

TEST_F(UpdateCommandTest, InstallWithoutAnUpdateMakesTheSplashHiddenClosesItAndAnswersNull) {
    server.answer(kManifestUrl, {204, {}, {}});
    auto answer = invoke("install_app_update");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_TRUE(logged("create_window splash"));
    EXPECT_TRUE(logged("destroy splash"));
    EXPECT_TRUE(sim.windows.contains("main"));
}

TEST_F(UpdateCommandTest, AFailedDownloadClosesAnExistingSplashAndChecksAreNotReused) {
    offer(installer());
    server.answer(kPackageUrl, {403, {}, {"denied"}});
    ASSERT_TRUE(zandrel::create_splash_window(app));
    watch_splash_at_download();
    EXPECT_EQ(invoke("check_app_update").value, true);
    auto answer = invoke("install_app_update");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(server.count(kManifestUrl), 3);
    EXPECT_EQ(at_download_requests_, (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(std::count(sim.log.begin(), sim.log.end(), "create_window splash"), 1);
    EXPECT_TRUE(logged("destroy splash"));
}

TEST_F(UpdateCommandTest, AStartedInstallerEndsTheProgramWithoutAnAnswer) {
    offer(installer());
    try {
        invoke("install_app_update");
        FAIL() << "the program went on";
    } catch (const sim::Terminated& ended) {
        EXPECT_EQ(ended.code, 0);
    }
    EXPECT_TRUE(sim.windows.at("splash").visible);
    EXPECT_EQ(sim.scripts("splash").back(), script("Installing update…", std::nullopt));
}

}  // namespace
