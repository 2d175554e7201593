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
    bool operator==(const Decoded &) const = default;
};

// Feeds `stream` cut at `cuts` (ascending offsets).
Decoded decodeCut(std::string_view stream, const std::vector<std::size_t> &cuts,
                  FrameDecoder::Options options = {}) {
    FrameDecoder decoder(options);
    Decoded out;
    decoder.onSkipped = [&](std::string_view s) { out.skipped += s; };
    decoder.onRefused = [&](const std::string &r) { out.refusals.push_back(r); };
    const auto sink = [&](std::string_view body) { out.bodies.emplace_back(body); };
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        decoder.feed(stream.substr(from, cut - from), sink);
        from = cut;
    }
    decoder.feed(stream.substr(from), sink);
    return out;
}

// Feeds `stream` in pieces of `chunk` bytes (0: all at once).
Decoded decode(const std::string &stream, std::size_t chunk, FrameDecoder::Options options = {}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = chunk; chunk != 0 && at < stream.size(); at += chunk)
        cuts.push_back(at);
    return decodeCut(stream, cuts, options);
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

// One grammar decides what is a header, for the skip and for the parse, so every way of cutting
// the same bytes gives the same bodies and skips the same bytes.
TEST(Framing, TheSameBytesDecodeTheSameWhereverTheReadsSplitThem) {
    FrameDecoder::Options small;
    small.maxHeaderSize = 64;
    small.maxBodySize = 1000;
    struct Case {
        std::string stream;
        std::vector<std::string> bodies;
        std::string skipped;
        FrameDecoder::Options options = {};
        bool refused = false;
    };
    const std::vector<Case> cases = {
        // Blanks around the name and the value are trimmed, in a header and after junk alike.
        {"xx\r\n\r\nContent-Length : 2\r\n\r\n{}", {"{}"}, "xx\r\n\r\n"},
        {"\tContent-Length\t:\t3\t\r\n\r\nabc" + encodeFrame("x"), {"abc", "x"}, ""},
        // Junk without a line end before the header, and another header before the length.
        {"hello Content-Length: 2\r\n\r\n{}", {"{}"}, "hello "},
        {"Content-Type: a:b\r\nContent-Length: 2\r\n\r\n{}Content-Length:1\r\n\r\n!", {"{}", "!"}, ""},
        // A lone line feed, two lengths, a line without a colon: the block is junk, the next
        // "Content-Length" field starts the next try.
        {"Content-Length: 2\nContent-Length: 3\r\n\r\nabc", {"abc"}, "Content-Length: 2\n"},
        {"Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", {"ab"}, "Content-Length: 1\r\n"},
        {"Content-Length: 1\r\nno colon\r\n\r\nContent-Length x: 1\r\n\r\nContent-Length: 1\r\n\r\nz",
         {"z"},
         "Content-Length: 1\r\nno colon\r\n\r\nContent-Length x: 1\r\n\r\n"},
        {"Content-Length: 1 2\r\n\r\nContent-Length: \r\n\r\nContent-Length:1\r\n\r\n1",
         {"1"},
         "Content-Length: 1 2\r\n\r\nContent-Length: \r\n\r\n"},
        // A header block longer than the limit is junk; the length inside it starts the next try.
        {"X: " + std::string(70, 'a') + "\r\nContent-Length: 1\r\n\r\na",
         {"a"},
         "X: " + std::string(70, 'a') + "\r\n",
         small},
        {"X: Content-Length: 1\r\nY: " + std::string(37, 'b') + "\r\n\r\nq", {"q"}, "X: ", small},
        // An announced length above the limit (or past any number) ends the stream.
        {"Content-Length: 1001\r\n\r\n" + encodeFrame("x"), {}, "", small, true},
        {"junk Content-Length: 99999999999999999999999\r\n\r\n" + encodeFrame("x"), {}, "junk ", small, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stream);
        const Decoded whole = decodeCut(c.stream, {}, c.options);
        EXPECT_EQ(whole.bodies, c.bodies);
        EXPECT_EQ(whole.skipped, c.skipped);
        EXPECT_EQ(whole.refusals.size(), c.refused ? 1u : 0u);
        for (std::size_t i = 0; i <= c.stream.size(); ++i) {
            for (std::size_t j = i; j <= c.stream.size(); ++j) {
                const Decoded cut = decodeCut(c.stream, {i, j}, c.options);
                ASSERT_EQ(cut, whole) << "cut at " << i << " and " << j;
            }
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
