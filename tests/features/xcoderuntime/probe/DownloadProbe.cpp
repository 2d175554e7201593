// An application for the tests that end it in the middle of a download: starts the download engine
// on the address given and says "downloading <percent>" at each progress readout. Then it waits to
// be killed; or, given "quit", it quits as the application does when its standard input ends:
// every aria2c is let end by itself, and the process exits at once.
#include "features/xcoderuntime/AppleDownloader.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5)
        return 2;
    const bool quit = argc == 5 && std::strcmp(argv[4], "quit") == 0;
    using D = tw::xcoderuntime::AppleDownloader;
    tw::xcoderuntime::Aria2Downloader downloader;
    auto stream = downloader.download(argv[1], argv[2], argv[3], {});
    std::thread follow([stream] {
        while (auto status = stream->next())
            if (const auto *progress = std::get_if<D::Downloading>(&*status)) {
                std::printf("downloading %d\n", progress->percent);
                std::fflush(stdout);
            }
    });
    if (!quit) {
        follow.join();
        for (;;)
            ::pause();
    }
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    const std::size_t left = downloader.endAll(std::chrono::milliseconds(2500));
    follow.join();
    return left == 0 ? 0 : 3;
}
