// Every file the host reads for the user: images, keys, events, localisation.
#ifndef VITRELLE_INPUT_FILE_H
#define VITRELLE_INPUT_FILE_H

#include <cstdint>
#include <string>

namespace vitrelle::host {

// Reads the whole file into *bytes. False with *error naming the file and the reason. Only regular files
// are read ("-" is standard input): a FIFO, device, socket or directory is refused at once, without
// waiting on it.
// At most maxBytes are read: a larger regular file is refused before reading, a stream once it passes
// the limit.
inline constexpr int64_t kMaxTextFileBytes = int64_t{256} << 20;
bool ReadInputFile(const std::string &path, std::string *bytes, std::string *error,
                   int64_t maxBytes = kMaxTextFileBytes);

}  // namespace vitrelle::host

#endif
