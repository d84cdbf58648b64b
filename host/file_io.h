// Files the host writes for the user.
#ifndef VITRELLE_FILE_IO_H
#define VITRELLE_FILE_IO_H

#include <string>

namespace vitrelle::host {

// Writes the bytes to a temporary file beside path and renames it into place,
// so a failure never leaves a partial file. False with *error on failure.
bool WriteFileAtomically(const std::string &path, const void *data, size_t size, std::string *error);

}  // namespace vitrelle::host

#endif
