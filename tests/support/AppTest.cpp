#include "support/LogHandlers.h"
#include "support/Process.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace tw;

namespace {

// The application keeps running as a tray item: the test ends it as the session would.
TEST(App, StartsLogsItsBannerAndEndsWhenAsked) {
    tw::testing::TempDir dir;
    struct Output {
        std::mutex mutex;
        std::condition_variable cv;
        std::string out;
    };
    auto output = std::make_shared<Output>();
    ProcessOptions options;
    options.program = TW_APP;
    Environment env = CommandEnvironment::current();
    env["XDG_CACHE_HOME"] = dir.path().string();
    options.environment = env;
    options.onStdout = [output](std::string_view piece) {
        std::lock_guard lock(output->mutex);
        output->out.append(piece);
        output->cv.notify_all();
    };
    auto app = Process::start(std::move(options));
    ASSERT_TRUE(app);
    {
        std::unique_lock lock(output->mutex);
        ASSERT_TRUE(output->cv.wait_for(lock, std::chrono::seconds(30), [&] {
            return output->out.find("application did finish launching") != std::string::npos;
        })) << output->out;
    }
    app->terminate();
    auto status = app->wait(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{false, 0}));

    const std::string banner = "~~~~~~~~~~~~~~~~~~~~~~~~hello Tarnwick~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n";
    auto file = tw::testing::TempDir::read(dir / ("Logs/fun.orvenna.Tarnwick." + logDateString() + ".log"));
    EXPECT_NE(file.find(" info fun.orvenna.Tarnwick : {setUpLogger} " + banner), std::string::npos) << file;
    EXPECT_NE(file.find("} version "), std::string::npos);
    std::lock_guard lock(output->mutex);
    EXPECT_NE(output->out.find("] " + banner), std::string::npos) << output->out;
}

} // namespace
