/*
 * Opens and reads files in two checked phases. First the path is stat'ed (or lstat'ed when links
 * are not followed) for kind and size before anything is opened. Then it is opened non-blocking
 * and its descriptor is fstat'ed, to catch whatever replaced the file in between, and only then is
 * blocking mode restored. read chains open and readAll. readAll applies the cap again while
 * reading, since the file may grow after the size check. Every failure becomes a ReadFailure whose
 * text() names the path.
 */
#include "support/CarefulRead.h"

#include "base/ByteCount.h"

#include "support/FileError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tw::careful {

namespace fs = std::filesystem;

namespace {

ReadFailure systemFailure(const fs::path &path, int error) {
    return ReadFailure{ReadFailure::Kind::system, error, path};
}

ReadFailure notRegular(const fs::path &path, mode_t mode) {
    return ReadFailure{ReadFailure::Kind::notRegular, 0, path, mode};
}

// Carries EFBIG in `error` alongside the size and the cap.
ReadFailure tooLarge(const fs::path &path, std::uint64_t size, std::uint64_t limit) {
    return ReadFailure{ReadFailure::Kind::tooLarge, EFBIG, path, 0, size, limit};
}

} // namespace

// Regular files give an empty string. Any mode matching none of the tests gets the generic last
// phrase.
std::string kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

std::string ReadFailure::text() const {
    switch (kind) {
    case Kind::system:
        return fileError(path, error);
    case Kind::notRegular:
        return path.string() + " is " + kindOf(mode) + ", not a regular file";
    case Kind::tooLarge:
        // A size of 0 is what readAll records when the file grew while read, so the wording
        // switches to "grew past".
        return path.string() + (size == 0 ? " grew past " : " is larger than ") + byteCountText(limit);
    }
    return fileError(path, error);
}

Result<OpenedFile, ReadFailure> open(const fs::path &path, const ReadOptions &options) {
    // The kind is known before the opening, so that nothing but a regular file is ever opened
    // (opening a device may do something; opening a FIFO may wait for a writer for ever).
    OpenedFile out;
    // With followLinks off, lstat describes the link itself, which then fails the S_ISREG test as
    // notRegular.
    if ((options.followLinks ? ::stat(path.c_str(), &out.info) : ::lstat(path.c_str(), &out.info)) != 0)
        return fail(systemFailure(path, errno));
    if (!S_ISREG(out.info.st_mode))
        return fail(notRegular(path, out.info.st_mode));
    // The comparison is strictly greater: with the default 64 MiB cap, a file of exactly 64 << 20
    // bytes passes and one byte more is refused.
    if (std::uint64_t(out.info.st_size) > options.maxSize)
        return fail(tooLarge(path, std::uint64_t(out.info.st_size), options.maxSize));
    // Opened without waiting (a FIFO put in its place since), then checked again on what was opened.
    out.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                          (options.followLinks ? 0 : O_NOFOLLOW)));
    // O_NOFOLLOW on a link fails with ELOOP. That is reported as a link (notRegular, S_IFLNK),
    // matching what lstat would have said.
    if (!out.fd)
        return fail(errno == ELOOP && !options.followLinks ? notRegular(path, S_IFLNK)
                                                           : systemFailure(path, errno));
    if (::fstat(out.fd.get(), &out.info) != 0)
        return fail(systemFailure(path, errno));
    if (!S_ISREG(out.info.st_mode))
        return fail(notRegular(path, out.info.st_mode));
    if (std::uint64_t(out.info.st_size) > options.maxSize)
        return fail(tooLarge(path, std::uint64_t(out.info.st_size), options.maxSize));
    // Clearing O_NONBLOCK makes later reads wait for the disk. A failure here is reported as a
    // system error.
    const int flags = ::fcntl(out.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(systemFailure(path, errno));
    return out;
}

Result<std::string, ReadFailure> readAll(int fd, const fs::path &path, std::uint64_t maxSize) {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(systemFailure(path, errno));
        if (n == 0)
            return text;
        // Checked before appending, so `text` never exceeds maxSize, and a file exactly maxSize
        // long is accepted when the zero-length read ends it.
        if (text.size() + std::size_t(n) > maxSize)
            return fail(tooLarge(path, 0, maxSize)); // it grew while being read
        text.append(buffer, std::size_t(n));
    }
}

Result<std::string, ReadFailure> read(const fs::path &path, const ReadOptions &options) {
    auto opened = open(path, options);
    if (!opened)
        return fail(opened.error());
    // The descriptor held by `opened` is closed when this returns, after readAll has finished.
    return readAll(opened->fd.get(), path, options.maxSize);
}

} // namespace tw::careful
