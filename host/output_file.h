// Every file the host writes goes through here: images, frames, videos, dumps, keys, preferences.
#ifndef VITRELLE_OUTPUT_FILE_H
#define VITRELLE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vitrelle::host {

// An output being written. A regular file is written to a temporary beside it and renamed into place by
// Commit, so readers see the old file or the whole new one; anything that was not committed is removed.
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

private:
    std::string path_;       // as the user named it
    std::string target_;     // the file the rename replaces
    std::string temporary_;  // empty when writing in place
    int fd_ = -1;
    bool committed_ = false;
};

// The whole of data written through an OutputFile. False with *error.
bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error);

}  // namespace vitrelle::host

#endif
