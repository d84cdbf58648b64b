/*
 * Replaces a file in one step: the bytes go to a hidden temporary, which Commit syncs, closes and
 * renames over the target. The order is Open, then Write and Seek as needed, then Commit. Abort
 * closes the descriptor and removes an uncommitted temporary, and the destructor calls it, so an
 * early return leaves nothing behind.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vitrelle::host {

OutputFile::~OutputFile() { Abort(); }

bool OutputFile::Open(const std::string &path, std::string *error) {
    Abort();
    path_ = path;
    target_ = path;
    committed_ = false;
    std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
    // "out/a.png" gives "out/.a.png.XXXXXX", and mkstemp replaces the X's in place. The same
    // directory keeps the rename within one file system.
    temporary_ = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = mkstemp(temporary_.data());
    if (fd_ < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        temporary_.clear();
        return false;
    }
    return true;
}

bool OutputFile::Write(const void *data, size_t size, std::string *error) {
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::write(fd_, bytes + done, size - done);
        // A signal before any byte was written is no error. A short write just advances done and
        // loops.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *error = "cannot write " + path_ + ": " + std::strerror(wrote < 0 ? errno : ENOSPC);
            return false;
        }
        done += size_t(wrote);
    }
    return true;
}

bool OutputFile::Seekable() const { return !temporary_.empty(); }

int64_t OutputFile::Seek(int64_t offset, int whence, std::string *error) {
    off_t at = ::lseek(fd_, off_t(offset), whence);
    if (at < 0) *error = "cannot seek in " + path_ + ": " + std::strerror(errno);
    return int64_t(at);
}

bool OutputFile::Commit(std::string *error) {
    bool ok = fsync(fd_) == 0;
    std::string reason = ok ? "" : std::strerror(errno);
    // close comes first in the condition so that it runs even after a failed fsync.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok) {
        // mkstemp makes the file private; the user's file is readable like any other.
        ::chmod(temporary_.c_str(), 0644);
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            ok = false;
            reason = std::strerror(errno);
        }
    }
    if (!ok) {
        *error = "cannot write " + path_ + ": " + reason;
        Abort();
        return false;
    }
    // Leaves Abort nothing to remove, now that the temporary is the target.
    temporary_.clear();
    committed_ = true;
    return true;
}

void OutputFile::Abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!committed_ && !temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error) {
    OutputFile out;
    // Stops at the first failure; the destructor then drops the temporary.
    return out.Open(path, error) && out.Write(data, size, error) && out.Commit(error);
}

}  // namespace vitrelle::host
