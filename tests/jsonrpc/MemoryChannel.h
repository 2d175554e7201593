// A data channel in memory for tests: the test pushes the peer's output and reads what was written.
#pragma once

#include "jsonrpc/DataChannel.h"
#include "jsonrpc/Framing.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tw::testing {

class MemoryChannel : public jsonrpc::DataChannel {
public:
    void start(DataHandler onData, EndHandler onEnd) override {
        m_onData = std::move(onData);
        m_onEnd = std::move(onEnd);
    }
    Result<void, std::string> write(std::string_view bytes) override {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_blockWrites; });
        if (m_inputClosed)
            return fail(std::string("input closed"));
        if (m_failWrites)
            return fail(std::string("broken pipe"));
        m_written.append(bytes);
        m_decoder.feed(bytes,
                       [this](std::string_view body) { m_messages.push_back(nlohmann::json::parse(body)); });
        m_cv.notify_all();
        return {};
    }
    void closeInput() override {
        std::lock_guard lock(m_mutex);
        m_inputClosed = true;
    }

    // The peer's side: output delivered to the session on the calling thread.
    void push(std::string_view bytes) { m_onData(bytes); }
    void pushMessage(const nlohmann::json &message) { push(jsonrpc::encodeFrame(message.dump())); }
    void end() { m_onEnd(); }

    // While set, writes wait: a peer that does not read its input.
    void blockWrites(bool block) {
        {
            std::lock_guard lock(m_mutex);
            m_blockWrites = block;
        }
        m_cv.notify_all();
    }
    void failWrites(bool fail) {
        std::lock_guard lock(m_mutex);
        m_failWrites = fail;
    }
    bool inputClosed() const {
        std::lock_guard lock(m_mutex);
        return m_inputClosed;
    }
    // Every byte written so far, and the bodies decoded from them.
    std::string written() const {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    std::vector<nlohmann::json> messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // Waits until at least `count` messages were written; returns them.
    std::vector<nlohmann::json>
    waitForMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
        return m_messages;
    }

private:
    DataHandler m_onData;
    EndHandler m_onEnd;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_written;
    jsonrpc::FrameDecoder m_decoder;
    std::vector<nlohmann::json> m_messages;
    bool m_failWrites = false;
    bool m_blockWrites = false;
    bool m_inputClosed = false;
};

} // namespace tw::testing
