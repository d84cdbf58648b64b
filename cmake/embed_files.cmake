# Script mode: writes OUTPUT, a C++ source holding the bytes of the files in
# BASE named by FILES (comma-separated), so the program carries them itself.
string(REPLACE "," ";" names "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${BASE}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps an empty file's array legal; the size leaves it out.
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(reinterpret_cast<const char *>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${BASE}; do not edit.
#include \"host/workbench/embedded_files.h\"

namespace vitrelle::host {

namespace {

${arrays}
}  // namespace

const std::vector<EmbeddedFile> &EmbeddedFiles() {
    static const std::vector<EmbeddedFile> files = {
${entries}    };
    return files;
}

}  // namespace vitrelle::host
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
