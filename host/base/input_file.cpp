#include "host/base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    return kind == "not a regular file" ? kind : kind + ", not a regular file";
}

bool ReadAll(int fd, std::string *bytes, int *reason) {
    std::string contents;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = errno;
            return false;
        }
        if (got == 0) break;
        contents.append(buffer, size_t(got));
    }
    *bytes = std::move(contents);
    return true;
}

}  // namespace

bool ReadInputFile(const std::string &path, std::string *bytes, std::string *error) {
    int reason = 0;
    if (path == "-") {
        if (ReadAll(STDIN_FILENO, bytes, &reason)) return true;
        *error = "cannot read standard input: " + std::string(std::strerror(reason));
        return false;
    }
    // Non-blocking, so that opening a FIFO without a writer returns at once to be refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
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
    const bool ok = ReadAll(fd, bytes, &reason);
    ::close(fd);
    if (!ok) *error = "cannot read " + path + ": " + std::strerror(reason);
    return ok;
}

}  // namespace vitrelle::host
