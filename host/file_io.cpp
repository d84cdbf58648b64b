/*
 * Replaces a file in one step: the bytes go to a uniquely named temporary, are flushed to disk,
 * and a rename puts them under the final name. On failure the temporary is removed and an existing
 * target keeps its content.
 */
#include "host/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vitrelle::host {

bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error) {
    std::filesystem::path target(path);
    // A bare file name has no parent path, and the current directory stands in for it.
    std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
    // Staying in the target's directory keeps the rename within one file system, where it can
    // replace the target atomically. For out/a.png the template is out/.a.png.XXXXXX, whose last
    // six characters mkstemp fills in.
    std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    bool ok = true;
    while (ok && done < size) {
        ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
        if (ok) done += size_t(wrote);
    }
    ok = ok && fsync(fd) == 0;
    // Saved before close, which may change errno.
    std::string reason = ok ? "" : std::strerror(errno);
    ::close(fd);
    if (ok) {
        // mkstemp makes the file private; the user's file is readable like any other.
        std::error_code ec;
        std::filesystem::permissions(temporary,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                     ec);
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            ok = false;
            reason = std::strerror(errno);
        }
    }
    if (!ok) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path + ": " + reason;
    }
    return ok;
}

}  // namespace vitrelle::host
