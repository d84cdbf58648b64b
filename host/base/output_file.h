// Every file the host writes goes through here: images, frames, videos, dumps, keys, preferences.
#ifndef VITRELLE_OUTPUT_FILE_H
#define VITRELLE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vitrelle::host {

// An output being written.
// - A regular file (new, or existing, or reached through symbolic links) is written to a temporary beside
//   the file the links lead to and renamed into place by Commit, so readers see the old file or the whole
//   new one. An existing file keeps its permission bits and, where the process may set them, its owner
//   and group; a new one gets 0666 less the umask. A file the user may not write is refused.
// - Anything else that can be opened for writing (a device, a FIFO) is written to directly as a stream
//   and never replaced; so is "-", standard output.
// - /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are written as the open descriptor they name.
// - A FIFO is waited on for a reader for 5 s at most, then refused.
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ remove the temporaries that are being written and end
// the program with 128 and the signal's number. A temporary is ".NAME.vhPID-XXXXXX"; the first output a
// process opens in a directory removes those there that processes of its user, now gone, left behind, once a
// minute old.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // Abort() unless committed

    // Opens path for writing. False with *error naming the file and the system's reason.
    bool Open(const std::string &path, std::string *error);
    bool Write(const void *data, size_t size, std::string *error);
    // True where Seek works (a temporary regular file); streams such as pipes cannot seek.
    bool Seekable() const;
    // lseek on the output; -1 with *error when it fails.
    int64_t Seek(int64_t offset, int whence, std::string *error);
    // Flushes and puts the file in place. False with *error; the old file is then unchanged. Without
    // sync the data is not forced to the disk first: for a file saved often, whose writer syncs it once.
    bool Commit(std::string *error, bool sync = true);
    // Drops what was written; the old file stays.
    void Abort();

    const std::string &path() const { return path_; }
    int fd() const { return fd_; }
    // True when writing straight to the named file (a device, FIFO or standard output).
    bool IsStream() const { return fd_ >= 0 && temporary_.empty(); }

  private:
    bool Fail(const std::string &what, int error, std::string *message);

    std::string path_;       // as the user named it
    std::string target_;     // the file the rename replaces
    std::string temporary_;  // empty when writing in place
    int fd_ = -1;
    int slot_ = -1;       // where the signal handler finds the temporary
    bool ownsFd_ = true;  // false for standard output
    bool committed_ = false;
};

// Removes the temporaries being written, for a program that ends without unwinding (std::terminate).
void RemoveLiveTemporaries();

// The descriptor a name such as /dev/stdout or /proc/self/fd/3 stands for, when it is open.
std::optional<int> StreamDescriptor(const std::string &path);

// A file a command reads or writes: role is how the user gave it ("OUT", "--keys").
struct CommandFile {
    CommandFile(std::string role_, std::string path_, bool output_,
                std::function<bool(const std::string &name)> frameName_ = {})
        : role(std::move(role_)), path(std::move(path_)), output(output_), frameName(std::move(frameName_)) {}
    std::string role;
    std::string path;
    bool output = false;
    // For a pattern of frames (path): whether a file name in its directory is one of its frames.
    std::function<bool(const std::string &name)> frameName;
};

// "OUT and --preview name the same file: f.png" for the first output that is also an input or another
// output, by name, by resolved path or by device and inode ("-" is standard input or output).
std::optional<std::string> FindCollision(const std::vector<CommandFile> &files);

// The whole of data written through an OutputFile. False with *error.
bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error,
                         bool sync = true);

// True when a and b name the same file: the same inode where both exist, else the same path once
// symbolic links are resolved; "-" only matches "-".
bool SameOutputFile(const std::string &a, const std::string &b);

}  // namespace vitrelle::host

#endif
