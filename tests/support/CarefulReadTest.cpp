// The careful reader: a regular file is read whole; what is no file (a FIFO no writer opens, a device
// behind a link, a folder) is refused at once, a file past the cap is refused, and each failure names
// the file.
#include "support/CarefulRead.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tw::careful {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(CarefulRead, ReadsARegularFileAndRefusesWhatIsNoneOrTooLarge) {
    TempDir dir;
    dir.write("file.txt", "text\n");
    dir.write("large.txt", std::string(2000, 'x'));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("file.txt", dir / "link.txt");
    fs::create_directory(dir / "folder");
    using Kind = ReadFailure::Kind;
    struct Case {
        const char *name;
        ReadOptions options;
        std::optional<std::string> text; // read; else refused as `kind`, saying `says`
        Kind kind = Kind::system;
        const char *says = "";
    };
    const std::vector<Case> cases = {
        {"file.txt", {}, "text\n"},
        {"link.txt", {}, "text\n"},
        {"link.txt", {.followLinks = false}, {}, Kind::notRegular, "is a symbolic link"},
        {"missing", {}, {}, Kind::system, "No such file or directory"},
        {"pipe", {}, {}, Kind::notRegular, "is a named pipe (FIFO)"},
        {"zero", {}, {}, Kind::notRegular, "is a device"},
        {"folder", {}, {}, Kind::notRegular, "is a folder"},
        {"large.txt", {.maxSize = 1999}, {}, Kind::tooLarge, "is larger than 2 kB"},
        {"large.txt", {.maxSize = 2000}, std::string(2000, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto read = careful::read(dir / c.name, c.options);
        if (c.text) {
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(*read, *c.text);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.kind);
        EXPECT_EQ(read.error().missing(), std::string(c.name) == "missing");
        EXPECT_EQ(read.error().text().rfind((dir / c.name).string(), 0), 0u) << read.error().text();
        EXPECT_NE(read.error().text().find(c.says), std::string::npos) << read.error().text();
    }
}

} // namespace
} // namespace tw::careful
