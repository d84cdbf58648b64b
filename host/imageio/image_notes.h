// Notes on what a read or a write changed or left out: said, but no failure.
#ifndef VITRELLE_IMAGE_NOTES_H
#define VITRELLE_IMAGE_NOTES_H

#include <cstdio>
#include <string>

namespace vitrelle::host {

inline void Note(const std::string &text) {
    std::fprintf(stderr, "vitrelle-host: note: %s\n", text.c_str());
}

}  // namespace vitrelle::host

#endif
