// The language server's output: its frames, which must not depend on where the reads split them,
// then the session and the connection reading the same bytes, and the records answers decode into.
#include "FuzzSupport.h"

#include "base/ThreadGroup.h"
#include "copilot/CustomJSONRPCServerConnection.h"
#include "copilot/DecodeAs.h"
#include "copilot/Endpoints.h"
#include "jsonrpc/Framing.h"
#include "support/OutsideJson.h"

#include <memory>
#include <string>

using namespace tw;

namespace {

struct Decoded {
    std::vector<std::string> bodies;
    std::string skipped;
    bool refused = false;
    bool operator==(const Decoded &) const = default;
};

Decoded decode(std::string_view bytes, const std::vector<std::size_t> &cuts) {
    jsonrpc::FrameDecoder::Options options;
    options.maxBodySize = 1u << 16; // small limits, so that runs reach them
    options.maxHeaderSize = 256;
    jsonrpc::FrameDecoder decoder(options);
    Decoded out;
    decoder.onSkipped = [&](std::string_view s) { out.skipped += s; };
    decoder.onRefused = [&](const std::string &) { out.refused = true; };
    fuzz::inPieces(bytes, cuts, [&](std::string_view piece) {
        decoder.feed(piece, [&](std::string_view body) { out.bodies.emplace_back(body); });
    });
    return out;
}

// A peer whose output is the fuzzer's input; what is written to it goes nowhere.
class FeedChannel : public jsonrpc::DataChannel {
public:
    void start(DataHandler onData, EndHandler onEnd) override {
        m_onData = std::move(onData);
        m_onEnd = std::move(onEnd);
    }
    Result<void, std::string> write(std::string_view) override { return {}; }
    void closeInput() override {}
    void push(std::string_view bytes) { m_onData(bytes); }
    void end() { m_onEnd(); }

private:
    DataHandler m_onData;
    EndHandler m_onEnd;
};

template <class T> void decodeRecord(const copilot::Json &value) {
    (void)copilot::decodeAs<T>(value);
}

void decodeRecords(const copilot::Json &value) {
    using namespace copilot::endpoints;
    decodeRecord<GetVersion::Response>(value);
    decodeRecord<CheckStatus::Response>(value);
    decodeRecord<SignInInitiate::Response>(value);
    decodeRecord<SignInConfirm::Response>(value);
    decodeRecord<SignOut::Response>(value);
    decodeRecord<GetCompletionsCycling::Response>(value);
    decodeRecord<copilot::StatusNotificatinParams>(value);
    decodeRecord<copilot::FeatureFlagsNotificationParams>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    const auto cuts = fuzz::cutsFrom(input);
    const Decoded whole = decode(input, {});
    if (!(decode(input, cuts) == whole))
        __builtin_trap(); // the read borders changed what the bytes say

    auto channel = std::make_shared<FeedChannel>();
    // Outlives the connection: its writer thread is joined at the group's end.
    ThreadGroup writers{"fuzz writer", "tw-fuzz-writer"};
    {
        copilot::ConnectionOptions options;
        options.standardOutput = [](const std::string &) {};
        copilot::CustomJSONRPCServerConnection connection(channel, writers, options);
        fuzz::inPieces(input, cuts, [&](std::string_view piece) { channel->push(piece); });
        channel->end();
    }

    for (const auto &body : whole.bodies) {
        auto message = parseOutsideJson(body);
        if (!message || !message->is_object())
            continue;
        for (const char *member : {"result", "params"})
            if (auto it = message->find(member); it != message->end())
                decodeRecords(*it);
    }
    return 0;
}
