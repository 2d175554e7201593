#include "jsonrpc/Framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tw::jsonrpc::encodeFrame;
using tw::jsonrpc::FrameDecoder;

namespace {

struct Decoded {
    std::vector<std::string> bodies;
    std::string skipped;
    std::vector<std::string> refusals;
};

// Feeds `stream` in pieces of `chunk` bytes (0: all at once).
Decoded decode(const std::string &stream, std::size_t chunk, FrameDecoder::Options options = {}) {
    FrameDecoder decoder(options);
    Decoded out;
    decoder.onSkipped = [&](std::string_view s) { out.skipped += s; };
    decoder.onRefused = [&](const std::string &r) { out.refusals.push_back(r); };
    const auto sink = [&](std::string_view body) { out.bodies.emplace_back(body); };
    if (chunk == 0)
        chunk = stream.size();
    for (std::size_t i = 0; i < stream.size(); i += chunk)
        decoder.feed(std::string_view(stream).substr(i, chunk), sink);
    return out;
}

TEST(Framing, EncodesTheByteLengthOfTheBody) {
    EXPECT_EQ(encodeFrame("{\"a\":\"é\"}"), "Content-Length: 10\r\n\r\n{\"a\":\"é\"}");
    EXPECT_EQ(encodeFrame(""), "Content-Length: 0\r\n\r\n");
}

TEST(Framing, BodiesDoNotDependOnChunkBorders) {
    const std::string a = R"({"jsonrpc":"2.0","method":"x","params":{"t":"ü\r\n\r\n"}})";
    const std::string b = R"({"jsonrpc":"2.0","id":1,"result":null})";
    // The second frame carries a header that is read and ignored, and blanks around the value.
    const std::string stream =
        encodeFrame(a) + encodeFrame("") +
        "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length:  " +
        std::to_string(b.size()) + " \r\n\r\n" + b;
    for (std::size_t chunk : {0, 1, 2, 3, 7, 64}) {
        SCOPED_TRACE(chunk);
        const auto out = decode(stream, chunk);
        EXPECT_EQ(out.bodies, (std::vector<std::string>{a, "", b}));
        EXPECT_EQ(out.skipped, "");
        EXPECT_TRUE(out.refusals.empty());
    }
}

TEST(Framing, SkipsBytesBeforeAValidHeader) {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"result":{}})";
    const std::string frame = encodeFrame(body);
    const std::string bigJunk(40000, 'x');
    struct Case {
        std::string junk;
    };
    const std::vector<Case> cases = {
        {"Welcome to your login shell\n"},    {"Last login: Mon Jan  1 10:00:00 on ttys000\n"},
        {"Content-Length: twelve\r\n\r\n"},   {"no colon here\r\n\r\n"},
        {"Content-Type: text/plain\r\n\r\n"}, {bigJunk},
    };
    for (const auto &c : cases) {
        for (std::size_t chunk : {0, 1, 5, 4096}) {
            SCOPED_TRACE(c.junk.substr(0, 30) + " / " + std::to_string(chunk));
            const auto out = decode(c.junk + frame + frame, chunk);
            EXPECT_EQ(out.bodies, (std::vector<std::string>{body, body}));
            EXPECT_EQ(out.skipped, c.junk);
        }
    }
}

TEST(Framing, RefusesAnOversizedFrameAndStops) {
    FrameDecoder::Options options;
    options.maxBodySize = 100;
    const std::string ok = encodeFrame(std::string(100, 'a'));
    const auto out = decode(ok + encodeFrame(std::string(101, 'b')) + ok, 0, options);
    EXPECT_EQ(out.bodies, std::vector<std::string>{std::string(100, 'a')});
    ASSERT_EQ(out.refusals.size(), 1u);
    EXPECT_NE(out.refusals[0].find("101"), std::string::npos);
}

} // namespace
