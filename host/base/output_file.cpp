#include "host/base/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace vitrelle::host {

namespace {

// The temporaries being written, where a signal handler can reach them without allocating.
struct LiveTemporary {
    std::atomic<bool> taken{false};
    std::atomic<bool> live{false};
    char path[PATH_MAX];
};
constexpr int kLiveSlots = 64;
LiveTemporary liveTemporaries[kLiveSlots];

// Set once a signal ends the program: a thread about to make a temporary stops instead.
std::atomic<bool> exiting{false};
// Threads between naming a temporary and having it on disk. The handler waits for them, since
// a file made after its sweep would be left behind, and other threads go on during a handler.
std::atomic<int> creating{0};
thread_local bool creatingHere = false;

extern "C" void RemoveTemporariesAndExit(int signal) {
    exiting.store(true);
    // Bounded, so that a thread stopped in a debugger cannot keep the program from ending.
    const struct timespec nap {0, 10000};
    for (int waits = 0; creating.load() > (creatingHere ? 1 : 0) && waits < 100000; ++waits) {
        ::nanosleep(&nap, nullptr);
    }
    for (LiveTemporary &slot : liveTemporaries) {
        if (slot.live.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
    ::_exit(128 + signal);
}

// Left alone where the program already handles or ignores the signal (nohup, the workbench's wait).
void InstallSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : {SIGINT, SIGTERM}) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction handler {};
            handler.sa_handler = &RemoveTemporariesAndExit;
            sigemptyset(&handler.sa_mask);
            sigaction(signal, &handler, nullptr);
        }
    });
}

int RegisterTemporary(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kLiveSlots; ++i) {
        bool expected = false;
        if (!liveTemporaries[i].taken.compare_exchange_strong(expected, true)) continue;
        std::memcpy(liveTemporaries[i].path, path.c_str(), path.size() + 1);
        liveTemporaries[i].live.store(true, std::memory_order_release);
        return i;
    }
    return -1;  // beyond that many at once a temporary is only removed by Abort
}

void ReleaseTemporary(int slot) {
    if (slot < 0) return;
    liveTemporaries[slot].live.store(false, std::memory_order_release);
    liveTemporaries[slot].taken.store(false, std::memory_order_release);
}

std::string Directory(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links leads to, dangling or not; path itself when it is no link.
bool FollowLinks(const std::string &path, std::string *target, int *error) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            *target = current;
            return true;
        }
        char buffer[PATH_MAX];
        ssize_t length = ::readlink(current.c_str(), buffer, sizeof(buffer) - 1);
        if (length < 0) {
            *error = errno;
            return false;
        }
        std::string next(buffer, size_t(length));
        current = next[0] == '/' ? next : Directory(current) + "/" + next;
    }
    *error = ELOOP;
    return false;
}

// A new file beside target, made with 0666 so that the umask and default ACLs apply as to any new file.
// Its name is registered before the file exists, so that a signal at any moment finds it.
int CreateTemporary(const std::string &target, std::string *temporary, int *slot) {
    const std::string directory = Directory(target);
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::minstd_rand random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, 'x');
        for (char &c : suffix) c = letters[random() % (sizeof(letters) - 1)];
        *temporary = directory + "/." + name + "." + suffix;
        *slot = RegisterTemporary(*temporary);
        int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int failure = errno;
        ReleaseTemporary(*slot);
        *slot = -1;
        errno = failure;
        if (failure != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

OutputFile::~OutputFile() { Abort(); }

bool OutputFile::Fail(const std::string &what, int error, std::string *message) {
    *message = what + " " + path_ + ": " + std::strerror(error);
    return false;
}

bool OutputFile::Open(const std::string &path, std::string *error) {
    Abort();
    path_ = path;
    target_.clear();
    committed_ = false;
    ownsFd_ = true;
    if (path.empty()) return Fail("cannot write", ENOENT, error);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        return true;
    }
    int reason = 0;
    if (!FollowLinks(path, &target_, &reason)) return Fail("cannot write", reason, error);
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return Fail("cannot write", EISDIR, error);
    if (exists && !S_ISREG(existing.st_mode)) {
        // Devices and FIFOs are written to, never replaced by a file.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return fd_ >= 0 || Fail("cannot write", errno, error);
    }
    // A file the user may not write is not replaced behind their back.
    if (exists && ::access(target_.c_str(), W_OK) != 0) return Fail("cannot write", errno, error);
    InstallSignalHandlers();
    creating.fetch_add(1);
    creatingHere = true;
    if (exiting.load()) {
        creatingHere = false;
        creating.fetch_sub(1);
        for (;;) ::pause();  // the handler is ending the program
    }
    fd_ = CreateTemporary(target_, &temporary_, &slot_);
    const int failure = errno;
    creatingHere = false;
    creating.fetch_sub(1);
    if (fd_ < 0) {
        temporary_.clear();
        return Fail("cannot write", failure, error);
    }
    if (exists) {
        // The owner first: a change of owner clears set-id bits, which fchmod then sets as they were.
        const bool owned = ::fchown(fd_, existing.st_uid, existing.st_gid) == 0 ||
                           ::fchown(fd_, uid_t(-1), existing.st_gid) == 0;
        (void)owned;  // where neither is allowed, the group is the directory's and loses the group bits
        struct stat made {};
        mode_t mode = existing.st_mode & 07777;
        if (::fstat(fd_, &made) == 0 && made.st_gid != existing.st_gid) mode &= ~mode_t(S_ISGID | 070);
        if (::fchmod(fd_, mode) != 0) {
            int failure = errno;
            Abort();
            return Fail("cannot write", failure, error);
        }
    }
    return true;
}

bool OutputFile::Write(const void *data, size_t size, std::string *error) {
    if (fd_ < 0) return Fail("cannot write", EBADF, error);
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::write(fd_, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return Fail("cannot write", wrote < 0 ? errno : ENOSPC, error);
        done += size_t(wrote);
    }
    return true;
}

bool OutputFile::Seekable() const { return !temporary_.empty(); }

int64_t OutputFile::Seek(int64_t offset, int whence, std::string *error) {
    off_t at = ::lseek(fd_, off_t(offset), whence);
    if (at < 0) Fail("cannot seek in", errno, error);
    return int64_t(at);
}

bool OutputFile::Commit(std::string *error) {
    if (fd_ < 0) return Fail("cannot write", EBADF, error);
    if (temporary_.empty()) {
        // A stream: nothing to put in place, but a late error (a full pipe's reader gone) still counts.
        int failure = 0;
        if (ownsFd_) {
            if (::close(fd_) != 0 && errno != EINTR) failure = errno;
        }
        fd_ = -1;
        committed_ = true;
        return failure == 0 || Fail("cannot write", failure, error);
    }
    int failure = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    if (failure == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) failure = errno;
    if (failure != 0) {
        Abort();
        return Fail("cannot write", failure, error);
    }
    ReleaseTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    committed_ = true;
    return true;
}

void OutputFile::Abort() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    ReleaseTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
}

bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error) {
    OutputFile out;
    return out.Open(path, error) && out.Write(data, size, error) && out.Commit(error);
}

bool SameOutputFile(const std::string &a, const std::string &b) {
    if (a == "-" || b == "-") return a == b;
    struct stat first {}, second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    std::string resolvedA, resolvedB;
    int reason = 0;
    if (!FollowLinks(a, &resolvedA, &reason) || !FollowLinks(b, &resolvedB, &reason)) return a == b;
    char bufferA[PATH_MAX], bufferB[PATH_MAX];
    // Neither exists (or one does not): compare their directories' real paths and the names.
    auto canonical = [](const std::string &path, char *buffer) {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (::realpath(Directory(path).c_str(), buffer) == nullptr) return path;
        return std::string(buffer) + "/" + name;
    };
    return canonical(resolvedA, bufferA) == canonical(resolvedB, bufferB);
}

}  // namespace vitrelle::host
