/*
 * Reads a whole file into a string in binary mode, leaving *bytes untouched when the file cannot
 * be opened.
 */
#include "host/input_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vitrelle::host {

bool ReadInputFile(const std::string &path, std::string *bytes, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream contents;
    // An empty file sets failbit on contents, not on in, so it yields an empty string.
    contents << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    *bytes = std::move(contents).str();
    return true;
}

}  // namespace vitrelle::host
