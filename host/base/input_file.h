// Every file the host reads for the user: images, keys, events, localisation.
#ifndef VITRELLE_INPUT_FILE_H
#define VITRELLE_INPUT_FILE_H

#include <string>

namespace vitrelle::host {

// Reads the whole file into *bytes. False with *error naming the file and the reason. Only regular files
// are read ("-" is standard input): a FIFO, device, socket or directory is refused at once, without
// waiting on it.
bool ReadInputFile(const std::string &path, std::string *bytes, std::string *error);

}  // namespace vitrelle::host

#endif
