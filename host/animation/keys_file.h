// Key-frame files: one key a line, "FRAME PARAMETER VALUE...", blanks between.
// FRAME is a whole number from 0; PARAMETER is Position (X Y, and an optional
// third value, 0 when left out), Angle or Fade (one value each). Blank lines
// and lines starting with '#' are skipped.
#ifndef VITRELLE_KEYS_FILE_H
#define VITRELLE_KEYS_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/session/param_store.h"

namespace vitrelle::host {

struct KeyLine {
    int64_t frame = 0;
    std::string parameter;
    std::vector<double> values;
};

// False with *error "line N: reason" for the first bad line. A UTF-8 byte-order mark at the start is
// skipped; a NUL byte makes its line bad. Fades outside 0 to 1 are kept as given, each with a line of
// *warnings when it is given.
bool ParseKeys(const std::string &text, std::vector<KeyLine> *keys, std::string *error,
               std::vector<std::string> *warnings = nullptr);

// Stores the keys into the set's tracks; false with *error for a parameter the set lacks.
bool LoadKeys(const std::vector<KeyLine> &keys, ParamStore *store, std::string *error);

// The store's keys in the same format, track by track.
std::string FormatKeys(const ParamStore &store);

}  // namespace vitrelle::host

#endif
