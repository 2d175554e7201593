// Linked into every test program: a test keeps its logs, settings and caches inside the build tree,
// never in the user's folders. ctest sets the folders (TW_TEST_XDG in cmake/Tarnwick.cmake, marked by
// TW_TEST_XDG_SET); a program run by hand sets the same ones before anything reads them, so that it
// neither writes into the user's daily log nor depends on how full that log already is.
#include <cstdlib>
#include <string>

namespace {

const bool kFoldersSet = [] {
    if (std::getenv("TW_TEST_XDG_SET"))
        return false;
    const std::string root = TW_BINARY_DIR "/test-xdg/";
    ::setenv("XDG_CACHE_HOME", (root + "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
    ::setenv("TW_TEST_XDG_SET", "1", 1);
    return true;
}();

} // namespace
