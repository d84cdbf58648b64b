// Files built into the program (the workbench page), by name.
#ifndef VITRELLE_EMBEDDED_FILES_H
#define VITRELLE_EMBEDDED_FILES_H

#include <string_view>
#include <vector>

namespace vitrelle::host {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

const std::vector<EmbeddedFile> &EmbeddedFiles();

}  // namespace vitrelle::host

#endif
