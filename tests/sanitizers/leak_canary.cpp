// Opens the plug-in and forgets its settings record without PI_Close: the
// leak checker must report the record at exit.
#include <cstdio>
#include <string>

#include "host/session/plugin_library.h"

namespace {

HostWord VT_CDECL NoService(FilterRecord *, int32_t, HostWord *) {
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    std::string error;
    auto library = vitrelle::host::PluginLibrary::Load(argv[1], &error);
    if (!library) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    FilterRecord record{};
    record.hostService = &NoService;
    if (library->entry().open(&record) != 1) return 2;
    record.pluginData = nullptr;
    return 0;
}
