// Stand-ins for the download features' platform edge: a downloader whose streams the test feeds
// by hand, and an address opener that writes down what it was asked to open.
#pragma once

#include "features/shared/UrlOpener.h"
#include "features/xcoderuntime/AppleDownloader.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::testing {

class ScriptedDownloader : public xcoderuntime::Downloader {
public:
    struct Call {
        std::string URL, ADCDownloadAuth, to, checksum;
        bool operator==(const Call &) const = default;
    };

    // The stream the next download gets; the test yields into it and ends it. Given a part of an
    // address, only a download of an address with that part in it gets it: downloads started at
    // once ask on threads of their own, in no set order.
    std::shared_ptr<xcoderuntime::StatusStream> prepare(std::string forURLContaining = {}) {
        std::lock_guard lock(m_mutex);
        m_next.push_back({std::move(forURLContaining), std::make_shared<xcoderuntime::StatusStream>()});
        return m_next.back().stream;
    }

    std::shared_ptr<xcoderuntime::StatusStream> download(const std::string &URL,
                                                         const std::string &ADCDownloadAuth,
                                                         const std::string &to,
                                                         const std::string &checksum) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({URL, ADCDownloadAuth, to, checksum});
        for (auto next = m_next.begin(); next != m_next.end(); ++next) {
            if (URL.find(next->forURLContaining) == std::string::npos)
                continue;
            auto stream = next->stream;
            m_next.erase(next);
            return stream;
        }
        auto ended = std::make_shared<xcoderuntime::StatusStream>();
        ended->finish();
        return ended;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    struct Prepared {
        std::string forURLContaining;
        std::shared_ptr<xcoderuntime::StatusStream> stream;
    };
    std::vector<Prepared> m_next;
    std::vector<Call> m_calls;
};

class RecordingUrls : public UrlOpener {
public:
    void open(const std::string &url) override {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

} // namespace tw::testing
