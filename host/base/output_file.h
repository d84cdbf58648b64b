// Every file the host writes goes through here: images, frames, videos, dumps, keys, preferences.
#ifndef VITRELLE_OUTPUT_FILE_H
#define VITRELLE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vitrelle::host {

// An output being written.
// - A regular file (new, or existing, or reached through symbolic links) is written to a temporary beside
//   the file the links lead to and renamed into place by Commit, so readers see the old file or the whole
//   new one. An existing file keeps its permission bits and, where the process may set them, its owner
//   and group; a new one gets 0666 less the umask. A file the user may not write is refused.
// - Anything else that can be opened for writing (a device, a FIFO) is written to directly as a stream
//   and never replaced; so is "-", standard output.
// SIGINT and SIGTERM remove the temporaries that are being written and end the program with 130 or 143.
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
    // Flushes and puts the file in place. False with *error; the old file is then unchanged.
    bool Commit(std::string *error);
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
    int slot_ = -1;          // where the signal handler finds the temporary
    bool ownsFd_ = true;     // false for standard output
    bool committed_ = false;
};

// The whole of data written through an OutputFile. False with *error.
bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error);

// True when a and b name the same file: the same inode where both exist, else the same path once
// symbolic links are resolved; "-" only matches "-".
bool SameOutputFile(const std::string &a, const std::string &b);

}  // namespace vitrelle::host

#endif
