// A scratch world for client tests: its own HOME (whose login profile prints a greeting before the
// server starts), its own language-server folder and project folder, short settings, and a check
// that every server a test started is gone when it ends.
#pragma once

#include "copilot/Copilot.h"
#include "copilot/CopilotInfo.h"
#include "copilot/Installer.h"
#include "support/Process.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace tw::testing {

namespace fs = std::filesystem;

inline const fs::path kFakeServer = fs::path(TW_SOURCE_DIR) / "tests/copilot/fake-language-server.js";
inline const fs::path kPeers = fs::path(TW_SOURCE_DIR) / "tests/peers/node_modules";

// Zips `folder` (inside `parent`) into `archive` with the real zip, as a release archive is made.
inline void zipFolder(const fs::path &parent, const std::string &folder, const fs::path &archive) {
    ProcessOptions options;
    options.program = "zip";
    options.arguments = {"-qr", archive.string(), folder};
    options.workingDirectory = parent;
    auto process = Process::start(std::move(options));
    ASSERT_TRUE(process) << process.error().message;
    const auto status = process->wait(std::chrono::seconds(120));
    ASSERT_TRUE(status && status->success());
}

class CopilotEnvironment {
public:
    CopilotEnvironment()
        : m_home("HOME", (dir / "home").c_str()), m_shell("SHELL", "/bin/bash"),
          m_info(copilot::CopilotInfo{(dir / "Copilot").string() + "/"}),
          m_clients(copilot::Deps{m_info, settings, desktop, std::make_shared<CurlHttpClient>()}) {
        dir.write("home/.bash_profile", "echo 'Welcome back from the login profile'\n");
        fs::create_directories(project);
        settings->requestTimeout = std::chrono::seconds(20);
        settings->relaunchInterval = Duration::zero();
        settings->releaseGrace = std::chrono::milliseconds(500);
        settings->standardOutput = [this](const std::string &line) {
            std::lock_guard lock(m_mutex);
            m_printed.push_back(line);
        };
        desktop->copyToPasteboard = [this](const std::string &text) {
            std::lock_guard lock(m_mutex);
            pasteboard = text;
        };
        desktop->openURL = [this](const std::string &url) {
            std::lock_guard lock(m_mutex);
            opened.push_back(url);
        };
    }

    ~CopilotEnvironment() {
        m_clients.clearInstances();
        for (pid_t pid : m_pids)
            EXPECT_TRUE(waitFor([pid] { return !processAlive(pid); }))
                << "server " << pid << " outlived its test";
    }

    copilot::CopilotInfo info() const { return m_info; }
    // The clients of this folder, and its installer, as the application has them.
    copilot::Clients &clients() { return m_clients; }
    copilot::Installer &installer() { return m_clients.installer(); }

    // Puts a server in place as an install would: bin/dist holding language-server.js.
    void installDist(const fs::path &dist, const std::string &version = "1.0.0") {
        fs::create_directories(info().binFolder());
        fs::create_directory_symlink(dist, info().distFolder());
        std::ofstream(info().versionFile()) << version;
        installer().refreshCurrentStep();
    }
    void installFake(const nlohmann::json &config = nlohmann::json::object()) {
        fs::create_directories(info().distFolder());
        fs::create_symlink(kFakeServer, info().serverScript());
        fs::create_directories(info().workingFolder());
        std::ofstream(info().workingFolder() / "fake-config.json") << config.dump();
        installer().refreshCurrentStep();
    }

    // The client of `root`, whose server is checked to be gone at the end.
    std::shared_ptr<copilot::Copilot> client(const FileURL &root) {
        auto c = m_clients.instance(root);
        EXPECT_TRUE(c) << c.error().description();
        if (!c)
            return nullptr;
        m_pids.push_back((*c)->serverPid());
        return *c;
    }
    FileURL projectURL() const { return FileURL::fromPath(project.string(), true); }
    FileURL file(const std::string &name, const std::string &text) {
        dir.write("project/" + name, text);
        return FileURL::fromPath((project / name).string());
    }

    std::vector<std::string> printed() {
        std::lock_guard lock(m_mutex);
        return m_printed;
    }

    TempDir dir;
    fs::path project = dir / "project";
    std::shared_ptr<copilot::CopilotSettings> settings = std::make_shared<copilot::CopilotSettings>();
    std::shared_ptr<copilot::SignInDesktop> desktop = std::make_shared<copilot::SignInDesktop>();
    std::string pasteboard;
    std::vector<std::string> opened;

private:
    ScopedEnv m_home;
    ScopedEnv m_shell;
    copilot::CopilotInfo m_info;
    copilot::Clients m_clients;
    std::mutex m_mutex;
    std::vector<std::string> m_printed;
    std::vector<pid_t> m_pids;
};

} // namespace tw::testing
