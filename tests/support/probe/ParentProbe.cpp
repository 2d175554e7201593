// A parent for the tests that kill it with SIGKILL: starts long-running children the ways the
// application does (from a thread that ends at once, and through the login shell as the language
// server is), prints "children <pid> <pid>" on a line of its own, then waits to be killed.
#include "jsonrpc/ProcessChannel.h"
#include "support/Process.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

// The one argument is a time interval unique to the test ("0.000<digits>s"): it stands in the
// children's command lines (each sleeps 600 seconds and that), so the test finds them by it.
int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    const std::string marker = argv[1];

    std::optional<tw::Process> direct;
    std::thread([&] {
        tw::ProcessOptions options;
        options.program = "sleep";
        options.arguments = {"600", marker};
        if (auto started = tw::Process::start(std::move(options)))
            direct.emplace(std::move(*started));
    }).join();
    if (!direct)
        return 3;

    tw::jsonrpc::ProcessParameters parameters;
    parameters.executable = "exec";
    parameters.arguments = {"sleep", "601", marker};
    auto shell = tw::jsonrpc::ProcessChannel::launch(tw::jsonrpc::loginShellInvocation(parameters));
    if (!shell)
        return 4;
    (*shell)->start([](std::string_view) {}, [] {});
    // Until the shell has read its profile and become the program.
    const std::string cmdline = "/proc/" + std::to_string((*shell)->pid()) + "/cmdline";
    for (;;) {
        std::ifstream in(cmdline, std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.rfind("sleep", 0) == 0)
            break;
        if ((*shell)->finished())
            return 5;
        ::usleep(10'000);
    }
    std::printf("children %d %d\n", direct->pid(), (*shell)->pid());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
