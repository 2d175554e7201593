// The installer end to end: release archives built from the npm package, served from 127.0.0.1,
// unpacked with the real unzip, and the installed server launched.
#include "copilot/Installer.h"

#include "CopilotFixture.h"
#include "support/Process.h"
#include "testing/LocalServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace tw;
using namespace tw::copilot;
namespace fs = std::filesystem;
using Step = Installer::Step;

namespace {

const std::string kTagPath = "/repos/github/copilot.vim/zipball/refs/tags/v";

// Release archives shared by the tests: one good, one cut short, one without the server.
struct Archives {
    tw::testing::TempDir dir;
    fs::path good = dir / "good.zip", truncated = dir / "truncated.zip", empty = dir / "noserver.zip";
    Archives() {
        const std::string top = "github-copilot.vim-1a2b3c4";
        fs::create_directories(dir / "release" / top);
        fs::copy(tw::testing::kPeers / "copilot-node-server/copilot/dist", dir / "release" / top / "dist",
                 fs::copy_options::recursive);
        tw::testing::zipFolder(dir / "release", top, good);
        const std::string bytes = tw::testing::TempDir::read(good);
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        dir.write("other/" + top + "/dist/README.md", "no server here\n");
        tw::testing::zipFolder(dir / "other", top, empty);
    }
};

class InstallerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { archives = new Archives(); }
    static void TearDownTestSuite() { delete archives; }

    InstallerTest() {
        server.routeFile(kTagPath + "1.41.0", archives->good.string());
        server.routeFile(kTagPath + "2.0.0", archives->truncated.string());
        server.routeFile(kTagPath + "3.0.0", archives->empty.string());
    }

    std::pair<Result<void, InstallError>, std::vector<Step>> install(const std::string &version) {
        std::vector<Step> steps;
        auto result = env.installer().install(version, [&](Step s) { steps.push_back(s); });
        return {result, steps};
    }

    // Nothing of an install stays behind in the folder but the server itself.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(env.info().root())) {
            const auto name = entry.path().filename().string();
            if (name != "bin" && name != "current" && name != ".install.lock")
                names.push_back(name);
        }
        return names;
    }

    static Archives *archives;
    tw::testing::CopilotEnvironment env;
    tw::testing::LocalServer server;
    tw::testing::ScopedEnv api{"TARNWICK_GITHUB_API_URL", server.base().c_str()};
};

Archives *InstallerTest::archives = nullptr;

TEST_F(InstallerTest, InstallsAReleaseThatThenRuns) {
    EXPECT_EQ(env.installer().currentStep(), Step::uninstalled);
    const auto [result, steps] = install("1.41.0");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(steps, (std::vector<Step>{Step::downloading, Step::uninstalling, Step::decompressing,
                                        Step::installed}));
    EXPECT_EQ(env.installer().currentStep(), Step::installed);
    EXPECT_EQ(tw::testing::TempDir::read(env.info().versionFile()), "1.41.0");
    EXPECT_EQ(env.clients().currentVersion(), "1.41.0");
    EXPECT_TRUE(fs::is_directory(env.info().workingFolder()));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(server.requests().back().path, kTagPath + "1.41.0");

    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    const auto version = client->getVersion();
    EXPECT_TRUE(version) << version.error().description();
}

// Links planted at the lock file's and the version file's names lead nowhere: what they name stays
// as it was, the version is a file of its own, and a version file that is no file is not read.
TEST_F(InstallerTest, NeitherTheLockNorTheVersionIsWrittenThroughALink) {
    tw::testing::TempDir outside;
    const fs::path kept = outside.write("kept.txt", "the user's\n");
    fs::create_directories(env.info().binFolder());
    fs::create_symlink(kept, env.info().root() / ".install.lock");
    fs::create_symlink(kept, env.info().versionFile());
    const auto [result, steps] = install("1.41.0");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tw::testing::TempDir::read(kept), "the user's\n");
    EXPECT_FALSE(fs::is_symlink(env.info().versionFile()));
    EXPECT_EQ(tw::testing::TempDir::read(env.info().versionFile()), "1.41.0");
    EXPECT_EQ(env.clients().currentVersion(), "1.41.0");

    fs::remove(env.info().versionFile());
    ASSERT_EQ(::mkfifo(env.info().versionFile().c_str(), 0600), 0);
    EXPECT_EQ(env.clients().currentVersion(), kDefaultServerVersion); // at once, not waiting for a writer
}

TEST_F(InstallerTest, AFailedUpdateLeavesTheInstalledServerWorking) {
    ASSERT_TRUE(install("1.41.0").first);
    const auto script = tw::testing::TempDir::read(env.info().serverScript());
    for (const std::string version : {"9.9.9" /* 404 */, "2.0.0" /* truncated */, "3.0.0" /* no server */}) {
        SCOPED_TRACE(version);
        const auto [result, steps] = install(version);
        ASSERT_FALSE(result);
        EXPECT_EQ(steps, std::vector<Step>{Step::downloading});
        EXPECT_EQ(env.installer().currentStep(), Step::installed);
        EXPECT_EQ(tw::testing::TempDir::read(env.info().versionFile()), "1.41.0");
        EXPECT_EQ(tw::testing::TempDir::read(env.info().serverScript()), script);
        EXPECT_TRUE(leftovers().empty());
    }
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->getVersion());
}

// Hands the download over to the test: it starts a partial file beside the destination, as the
// real client does, and finishes it only when the test says so.
class HeldDownload : public HttpClient {
public:
    explicit HeldDownload(fs::path archive) : m_archive(std::move(archive)) {}
    Result<HttpResponse, HttpError> send(const HttpRequest &, std::stop_token) override {
        return HttpResponse{404};
    }
    Result<HttpResponse, HttpError> stream(const HttpRequest &, const HttpStreamHandlers &,
                                           std::stop_token) override {
        return HttpResponse{404};
    }
    Result<HttpResponse, HttpError> download(const HttpRequest &, const fs::path &destination,
                                             const HttpProgress &, std::stop_token) override {
        const fs::path partial = destination.string() + ".Q1w2E3";
        std::ofstream(partial) << "the first bytes";
        std::unique_lock lock(m_mutex);
        m_partial = partial;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_released; });
        fs::copy_file(m_archive, destination, fs::copy_options::overwrite_existing);
        fs::remove(partial);
        return HttpResponse{200};
    }
    fs::path waitForPartial() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_partial.empty(); });
        return m_partial;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

private:
    fs::path m_archive;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    fs::path m_partial;
    bool m_released = false;
};

TEST_F(InstallerTest, LeftoversOfInterruptedInstallsGoButARunningInstallKeepsItsFiles) {
    // What an install killed during its download and one killed while unpacking leave behind.
    const auto leaveInterrupted = [&] {
        env.dir.write("Copilot/new_version.zip.Zx81Yq", std::string(4096, 'z'));
        env.dir.write("Copilot/new_version.zip", "PK");
        env.dir.write("Copilot/staging-Ab12Cd/github-copilot.vim-1a2b3c4/dist/language-server.js", "//");
    };
    leaveInterrupted();
    env.installer().removeLeftovers(); // as the application does when it starts
    EXPECT_TRUE(leftovers().empty());

    leaveInterrupted();
    ASSERT_TRUE(install("1.41.0").first);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(env.installer().currentStep(), Step::installed);

    auto held = std::make_shared<HeldDownload>(archives->good);
    Installer holding(env.info(), held); // the installer of another instance of the application
    std::optional<Result<void, InstallError>> result;
    std::thread installing([&] { result = holding.install("1.41.0", {}); });
    const fs::path partial = held->waitForPartial();
    env.installer().removeLeftovers(); // this one starting while the other installs
    EXPECT_TRUE(fs::exists(partial));
    held->release();
    installing.join();
    ASSERT_TRUE(result && *result) << result->error().message;
    EXPECT_TRUE(leftovers().empty());
}

// The release check and the download carry the user's token: an override that would send it in
// clear text to another machine, or put a user name into the request, is refused for the default.
TEST(InstallerAddresses, AreCheckedLikeTheChats) {
    struct Case {
        const char *override;
        const char *tags;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/repos/github/copilot.vim/tags"},
        {"https://api.example", "https://api.example/repos/github/copilot.vim/tags"},
        {"http://api.example", "https://api.github.com/repos/github/copilot.vim/tags"},
        {"https://user:secret@api.example", "https://api.github.com/repos/github/copilot.vim/tags"},
        {"http://user@127.0.0.1:8080", "https://api.github.com/repos/github/copilot.vim/tags"},
        {"file:///etc", "https://api.github.com/repos/github/copilot.vim/tags"},
    };
    for (const auto &c : cases) {
        tw::testing::ScopedEnv api{"TARNWICK_GITHUB_API_URL", c.override};
        EXPECT_EQ(Installer::tagsURL(), c.tags) << c.override;
        EXPECT_EQ(
            Installer::archiveURL("1.2.3"),
            std::string(c.tags).replace(std::string(c.tags).find("/tags"), 5, "/zipball/refs/tags/v1.2.3"))
            << c.override;
    }
}

TEST_F(InstallerTest, RefusesAVersionThatIsNotDigitsAndDots) {
    for (const std::string version : {"", "1.2.3/../../x", "1.2;rm -rf ~", "1..2", ".1", "v1.2"}) {
        const auto [result, steps] = install(version);
        EXPECT_FALSE(result) << version;
        EXPECT_TRUE(steps.empty());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallerTest, UninstallRemovesTheServer) {
    std::vector<Step> steps;
    ASSERT_TRUE(env.installer().uninstall([&](Step s) { steps.push_back(s); }));
    EXPECT_EQ(steps, (std::vector<Step>{Step::uninstalling, Step::uninstalled}));

    ASSERT_TRUE(install("1.41.0").first);
    steps.clear();
    ASSERT_TRUE(env.installer().uninstall([&](Step s) { steps.push_back(s); }));
    EXPECT_EQ(steps, (std::vector<Step>{Step::uninstalling, Step::uninstalled}));
    EXPECT_EQ(env.installer().currentStep(), Step::uninstalled);
    EXPECT_FALSE(fs::exists(env.info().distFolder()));
    EXPECT_FALSE(fs::exists(env.info().versionFile()));
    EXPECT_EQ(env.clients().currentVersion(), "1.11.4");
    EXPECT_EQ(Installer::title(Step::downloading), "Dowinloading");
}

} // namespace
