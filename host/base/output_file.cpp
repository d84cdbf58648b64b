#include "host/base/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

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
    const struct timespec nap { 0, 10000 };
    for (int waits = 0; creating.load() > (creatingHere ? 1 : 0) && waits < 100000; ++waits) {
        ::nanosleep(&nap, nullptr);
    }
    for (LiveTemporary &slot : liveTemporaries) {
        if (slot.live.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
    if (signal == SIGQUIT) {
        // Ends as SIGQUIT always does, with a core dump where they are enabled.
        ::signal(SIGQUIT, SIG_DFL);
        sigset_t quit;
        sigemptyset(&quit);
        sigaddset(&quit, SIGQUIT);
        ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
        ::raise(SIGQUIT);
    }
    ::_exit(128 + signal);
}

// Left alone where the program already handles or ignores the signal (nohup, the workbench's wait).
void InstallSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A closed terminal, a reader gone and a file size limit end the program as an interrupt does.
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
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

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary is ".NAME.vhPID-XXXXXX" beside NAME, NAME cut so that the whole fits in NAME_MAX: the
// process that made it can be told, so a later run removes those whose process is gone.
constexpr size_t kTemporaryExtra = 1 + 3 + 7 + 1 + 6;  // ".", ".vh", a pid, "-", six letters
std::string TemporaryPrefix(const std::string &target) {
    const std::string name = BaseName(target);
    return "." + name.substr(0, std::min<size_t>(name.size(), NAME_MAX - kTemporaryExtra)) + ".vh";
}

// Temporaries left in a directory by a process that is gone (SIGKILL, a crash, a power cut), and not
// written to for a minute, so that a process of another PID namespace writing there keeps its own. Once
// a directory a process: frames by the thousand share one.
void SweepStaleTemporaries(const std::string &target) {
    const std::string directory = Directory(target);
    static std::mutex sweeping;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(sweeping);
        if (!swept.insert(directory).second) return;
    }
    DIR *listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(listing)) {
        // ".NAME.vhPID-XXXXXX"
        const std::string name = entry->d_name;
        if (name.size() < 14 || name[0] != '.' || name[name.size() - 7] != '-') continue;
        const size_t digits = name.find_last_not_of("0123456789", name.size() - 8);
        if (digits == std::string::npos || digits + 1 == name.size() - 7 || digits < 3 ||
            name.compare(digits - 2, 3, ".vh") != 0) {
            continue;
        }
        const long pid = std::strtol(name.c_str() + digits + 1, nullptr, 10);
        if (pid <= 0 || pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = directory + "/" + name;
        struct stat file {};
        if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid() ||
            now - file.st_mtime < 60) {
            continue;
        }
        ::unlink(path.c_str());
    }
    ::closedir(listing);
}

// A new file beside target, made with 0666 so that the umask and default ACLs apply as to any new file.
// Its name is registered before the file exists, so that a signal at any moment finds it.
int CreateTemporary(const std::string &target, std::string *temporary, int *slot) {
    const std::string directory = Directory(target);
    const std::string prefix = directory + "/" + TemporaryPrefix(target) + std::to_string(::getpid()) + "-";
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::minstd_rand random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, 'x');
        for (char &c : suffix) c = letters[random() % (sizeof(letters) - 1)];
        *temporary = prefix + suffix;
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

// Copies the extended attributes (ACLs among them) of the file being replaced, where the process may.
// An access ACL is left out when the new file could not keep the group, which it would speak for.
void CopyExtendedAttributes(const std::string &from, int to, bool sameGroup) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(size_t(size) + 1);
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names.data() + at)) + 1) {
        const char *name = names.data() + at;
        if (!sameGroup && std::strcmp(name, "system.posix_acl_access") == 0) continue;
        ssize_t length = ::getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        value.resize(size_t(length) + 1);
        length = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (length >= 0) (void)::fsetxattr(to, name, value.data(), size_t(length), 0);
    }
}

// A FIFO is opened without blocking and waited on for a reader this long, then refused.
constexpr int kFifoWaitMilliseconds = 5000;

int OpenFifo(const std::string &path, int *error) {
    const struct timespec nap { 0, 20 * 1000 * 1000 };
    for (int waited = 0;; waited += 20) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO) {
            *error = errno;
            return -1;
        }
        if (waited >= kFifoWaitMilliseconds) {
            *error = ENXIO;
            return -1;
        }
        ::nanosleep(&nap, nullptr);
    }
}

}  // namespace

void RemoveLiveTemporaries() {
    for (LiveTemporary &slot : liveTemporaries) {
        if (slot.live.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
}

std::optional<int> StreamDescriptor(const std::string &path) {
    int fd = -1;
    if (path == "/dev/stdin") fd = STDIN_FILENO;
    if (path == "/dev/stdout") fd = STDOUT_FILENO;
    if (path == "/dev/stderr") fd = STDERR_FILENO;
    for (const std::string &prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
          "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
        const std::string number =
            path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : "";
        if (!number.empty() && number.size() <= 9 &&
            number.find_first_not_of("0123456789") == std::string::npos) {
            fd = std::atoi(number.c_str());
        }
    }
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return std::nullopt;
    return fd;
}

OutputFile::~OutputFile() {
    Abort();
}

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
    // The names of an open descriptor are written as the stream it is, whatever it is: following
    // /proc's links by hand would end at "pipe:[N]".
    if (const std::optional<int> stream = StreamDescriptor(path)) {
        fd_ = ::fcntl(*stream, F_DUPFD_CLOEXEC, 3);
        return fd_ >= 0 || Fail("cannot write", errno, error);
    }
    int reason = 0;
    if (!FollowLinks(path, &target_, &reason)) return Fail("cannot write", reason, error);
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return Fail("cannot write", EISDIR, error);
    if (exists && S_ISFIFO(existing.st_mode)) {
        fd_ = OpenFifo(target_, &reason);
        if (fd_ >= 0) return true;
        if (reason != ENXIO) return Fail("cannot write", reason, error);
        *error = "cannot write " + path_ + ": a FIFO with no reader after " +
                 std::to_string(kFifoWaitMilliseconds / 1000) + " s";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // Devices are written to, never replaced by a file.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return fd_ >= 0 || Fail("cannot write", errno, error);
    }
    // A file the user may not write is not replaced behind their back.
    if (exists && ::access(target_.c_str(), W_OK) != 0) return Fail("cannot write", errno, error);
    InstallSignalHandlers();
    SweepStaleTemporaries(target_);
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
        CopyExtendedAttributes(target_, fd_, made.st_gid == existing.st_gid);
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

bool OutputFile::Seekable() const {
    return !temporary_.empty();
}

int64_t OutputFile::Seek(int64_t offset, int whence, std::string *error) {
    off_t at = ::lseek(fd_, off_t(offset), whence);
    if (at < 0) Fail("cannot seek in", errno, error);
    return int64_t(at);
}

bool OutputFile::Commit(std::string *error, bool sync) {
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
    int failure = !sync || ::fsync(fd_) == 0 ? 0 : errno;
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

bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error,
                         bool sync) {
    OutputFile out;
    return out.Open(path, error) && out.Write(data, size, error) && out.Commit(error, sync);
}

bool SameOutputFile(const std::string &a, const std::string &b) {
    if (a == "-" || b == "-") return a == b;
    struct stat first {
    }, second{};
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

namespace vitrelle::host {

namespace {

// The real path of where path leads, dangling or not; empty when the directory cannot be resolved.
std::string ResolvedPath(const std::string &path) {
    std::string target;
    int reason = 0;
    if (!FollowLinks(path, &target, &reason)) return "";
    char buffer[PATH_MAX];
    if (::realpath(Directory(target).c_str(), buffer) == nullptr) return "";
    const std::string directory = buffer;
    return (directory == "/" ? "" : directory) + "/" + BaseName(target);
}

// What makes two names the same file: the descriptor a stream name stands for, the resolved path and
// the device and inode. A character device (a terminal, /dev/null) is the same file only by descriptor,
// so that two outputs may both go to /dev/null.
std::vector<std::string> Identities(const CommandFile &file) {
    std::vector<std::string> keys;
    std::optional<int> fd;
    if (file.path == "-") {
        fd = file.output ? STDOUT_FILENO : STDIN_FILENO;
    } else {
        fd = StreamDescriptor(file.path);
    }
    struct stat status {};
    bool known = false;
    if (fd) {
        keys.push_back("fd " + std::to_string(*fd));
        known = ::fstat(*fd, &status) == 0;
    } else {
        const std::string resolved = ResolvedPath(file.path);
        if (!resolved.empty()) keys.push_back("path " + resolved);
        known = ::stat(file.path.c_str(), &status) == 0;
    }
    if (known && !S_ISCHR(status.st_mode)) {
        keys.push_back("inode " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino));
    }
    return keys;
}

}  // namespace

std::optional<std::string> FindCollision(const std::vector<CommandFile> &files) {
    struct Seen {
        size_t file;
        bool output;
    };
    std::map<std::string, Seen> seen;
    std::optional<std::string> found;
    auto meet = [&](const std::string &key, size_t index, bool output, const std::string &name) {
        auto [at, fresh] = seen.emplace(key, Seen{index, output});
        if (fresh || at->second.file == index || found || !(output || at->second.output)) return;
        const CommandFile &first = files[at->second.file];
        found = first.role + " and " + files[index].role + " name the same file: " + name;
    };
    for (size_t i = 0; i < files.size() && !found; ++i) {
        const CommandFile &file = files[i];
        if (file.frameName) continue;
        for (const std::string &key : Identities(file)) meet(key, i, file.output, file.path);
    }
    // A pattern of frames: every name it can give, by resolved path, and the frames already there by
    // what they lead to.
    for (size_t i = 0; i < files.size() && !found; ++i) {
        const CommandFile &pattern = files[i];
        if (!pattern.frameName) continue;
        const std::string directory = Directory(pattern.path);
        char buffer[PATH_MAX];
        if (directory.find('%') != std::string::npos || ::realpath(directory.c_str(), buffer) == nullptr)
            continue;
        const std::string real = std::string(buffer) == "/" ? "" : std::string(buffer);
        for (size_t j = 0; j < files.size() && !found; ++j) {
            if (j == i || files[j].frameName) continue;
            const std::string resolved = files[j].path == "-" ? "" : ResolvedPath(files[j].path);
            if (!resolved.empty() && Directory(resolved) == (real.empty() ? "/" : real) &&
                pattern.frameName(BaseName(resolved))) {
                found = files[j].role + " and " + pattern.role + " name the same file: " + files[j].path;
            }
        }
        DIR *listing = ::opendir(directory.c_str());
        if (listing == nullptr) continue;
        while (const dirent *entry = ::readdir(listing)) {
            if (found) break;
            const std::string name = entry->d_name;
            if (!pattern.frameName(name)) continue;
            const CommandFile frame{pattern.role, directory + "/" + name, true, {}};
            for (const std::string &key : Identities(frame)) meet(key, i, true, frame.path);
        }
        ::closedir(listing);
    }
    return found;
}

}  // namespace vitrelle::host
