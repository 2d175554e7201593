/*
 * Tests the logging front end. Logger drops records below the handler's level and takes the
 * record's source from the path's first directory. A handler's metadata is merged with the
 * record's, and the record's value wins when both set a key. A multiplexing handler passes each
 * record only to the handlers that admit its level.
 */
#include "base/Log.h"

#include <gtest/gtest.h>

using namespace tw::log;

namespace {

class Recording : public HandlerBase {
public:
    std::vector<std::string> lines;
    // Flattens each record to level|source|metadata|message, with "-" when effectiveMetadata
    // yields nothing, so a test can compare whole lines.
    void log(const Record &r) override {
        auto md = effectiveMetadata(r);
        lines.push_back(std::string(levelName(r.level)) + "|" + std::string(r.source) + "|" +
                        (md ? *md : "-") + "|" + std::string(r.message));
    }
};

TEST(LogFrontEnd, LevelGateAndSource) {
    auto h = std::make_shared<Recording>();
    Logger logger("label", h);
    // Debug falls below the handler's default level, so this line never reaches the handler.
    logger.log(Level::debug, "dropped", nullptr, "mod/File.cpp", "f", 1);
    logger.log(Level::info, "kept", nullptr, "mod/File.cpp", "f", 2);
    // A path with no directory has no module to name, so the source reads "n/a" instead of "mod".
    logger.log(Level::error, "no module", nullptr, "File.cpp", "f", 3);
    EXPECT_EQ(h->lines, (std::vector<std::string>{"info|mod|-|kept", "error|n/a|-|no module"}));
}

TEST(LogFrontEnd, RecordMetadataWinsOverHandlerMetadata) {
    auto h = std::make_shared<Recording>();
    h->setMetadataValue("a", "1");
    h->setMetadataValue("b", "2");
    EXPECT_EQ(h->prettyMetadata(), "a=1 b=2");
    Logger logger("l", h);
    Metadata md{{"b", "x"}, {"c", "3"}};
    // Key b is set by both: the record's "x" replaces the handler's "2", and c is added, giving
    // "a=1 b=x c=3".
    logger.log(Level::info, "m", &md, "m/f", "f", 1);
    logger.log(Level::info, "m", nullptr, "m/f", "f", 1);
    // Setting a key to nullopt removes it, so once a and b are both gone prettyMetadata has
    // nothing to show.
    h->setMetadataValue("a", std::nullopt);
    h->setMetadataValue("b", std::nullopt);
    EXPECT_FALSE(h->prettyMetadata());
    EXPECT_EQ(h->lines[0], "info|m|a=1 b=x c=3|m");
    EXPECT_EQ(h->lines[1], "info|m|a=1 b=2|m");
}

TEST(LogFrontEnd, MultiplexPassesToHandlersThatAdmitTheLevel) {
    auto verbose = std::make_shared<Recording>();
    verbose->setLogLevel(Level::debug);
    auto quiet = std::make_shared<Recording>();
    quiet->setLogLevel(Level::error);
    auto mux = std::make_shared<MultiplexHandler>(std::vector<std::shared_ptr<Handler>>{verbose, quiet});
    // The multiplexer admits down to the lowest level among its handlers, debug here, then filters
    // again for each handler.
    EXPECT_EQ(mux->logLevel(), Level::debug);
    Logger logger("l", mux);
    logger.log(Level::debug, "d", nullptr, "m/f", "f", 1);
    logger.log(Level::error, "e", nullptr, "m/f", "f", 1);
    EXPECT_EQ(verbose->lines.size(), 2u);
    EXPECT_EQ(quiet->lines, (std::vector<std::string>{"error|m|-|e"}));
}

} // namespace
