/*
 * Runs the app to its end with XDG_CACHE_HOME set to a temporary folder, then checks that it exits
 * normally and that its banner reaches both the dated log file under that folder and standard
 * output.
 */
#include "Run.h"
#include "support/LogHandlers.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

TEST(App, StartsLogsItsBannerAndEnds) {
    tw::testing::TempDir dir;
    auto run = tw::testing::runToEnd(TW_APP, {},
                                     tw::testing::environmentWith({{"XDG_CACHE_HOME", dir.path().string()}}));
    EXPECT_EQ(run.status, (ExitStatus{false, 0})) << run.err;
    const std::string banner = "~~~~~~~~~~~~~~~~~~~~~~~~hello Tarnwick~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n";
    // The log file's name carries the date from logDateString(), so the test reads the log written
    // on the day it runs.
    auto file = tw::testing::TempDir::read(dir / ("Logs/fun.orvenna.Tarnwick." + logDateString() + ".log"));
    EXPECT_NE(file.find(" info fun.orvenna.Tarnwick : {setUpLogger} " + banner), std::string::npos) << file;
    EXPECT_NE(file.find("} version "), std::string::npos);
    EXPECT_NE(run.out.find("] " + banner), std::string::npos) << run.out;
}

} // namespace
