/*
 * Loads a whole file or standard input into a string under a byte limit. ReadInputFile opens the
 * path, checks the type and size of what it opened, and leaves the reading to ReadAll. Failures
 * travel as errno values until they are turned into the caller's message. The caller's string is
 * replaced only when the read succeeds.
 */
#include "host/base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace vitrelle::host {

namespace {

const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string Refusal(mode_t mode) {
    const std::string kind = KindOf(mode);
    // The fallback kind already says it all, while a directory gives "a directory, not a regular
    // file".
    return kind == "not a regular file" ? kind : kind + ", not a regular file";
}

// Past maxBytes *reason is EFBIG.
bool ReadAll(int fd, std::string *bytes, int *reason, int64_t maxBytes, int64_t expected) try {
    std::string contents;
    // Only a hint: with 0 the loop still reads to the end.
    if (expected > 0) contents.reserve(size_t(expected));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // A signal interrupted the read before any data came, so it is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = errno;
            return false;
        }
        if (got == 0) break;
        // Checked on each chunk, since a stream has no known size and a file can grow after fstat.
        // Exactly maxBytes passes; one byte more fails.
        if (int64_t(contents.size()) + got > maxBytes) {
            *reason = EFBIG;
            return false;
        }
        contents.append(buffer, size_t(got));
    }
    *bytes = std::move(contents);
    return true;
} catch (const std::bad_alloc &) {
    *reason = ENOMEM;
    return false;
}

std::string Reason(int reason, int64_t maxBytes) {
    if (reason != EFBIG) return std::strerror(reason);
    return "more than " + std::to_string(maxBytes) + " bytes, the most the host reads of such a file";
}

}  // namespace

bool ReadInputFile(const std::string &path, std::string *bytes, std::string *error, int64_t maxBytes) {
    int reason = 0;
    if (path == "-") {
        if (ReadAll(STDIN_FILENO, bytes, &reason, maxBytes, 0)) return true;
        *error = "cannot read standard input: " + Reason(reason, maxBytes);
        return false;
    }
    // Non-blocking, so that opening a FIFO without a writer returns at once to be refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat file {};
    // Asks the descriptor rather than the path, so the answer holds for the file actually opened
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &file) != 0) {
        // Saved first, because close may change errno.
        reason = errno;
        ::close(fd);
        *error = "cannot read " + path + ": " + std::strerror(reason);
        return false;
    }
    if (!S_ISREG(file.st_mode)) {
        ::close(fd);
        *error = "cannot read " + path + ": " + Refusal(file.st_mode);
        return false;
    }
    bool ok = false;
    if (file.st_size > maxBytes) {
        reason = EFBIG;
    } else {
        ok = ReadAll(fd, bytes, &reason, maxBytes, file.st_size);
    }
    ::close(fd);
    if (!ok) *error = "cannot read " + path + ": " + Reason(reason, maxBytes);
    return ok;
}

}  // namespace vitrelle::host
