// An application for the test that kills it with SIGKILL in the middle of a download: starts the
// download engine on the address given, says "downloading" once progress arrives, then waits.
#include "features/xcoderuntime/AppleDownloader.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 4)
        return 2;
    using D = tw::xcoderuntime::AppleDownloader;
    auto stream = D::download(argv[1], argv[2], argv[3]);
    while (auto status = stream->next()) {
        if (std::holds_alternative<D::Downloading>(*status)) {
            std::printf("downloading\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
    }
    return 1;
}
