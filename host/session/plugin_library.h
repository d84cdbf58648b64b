// The plug-in library loaded with the platform loader, and its nine entry points.
#ifndef VITRELLE_PLUGIN_LIBRARY_H
#define VITRELLE_PLUGIN_LIBRARY_H

#include <filesystem>
#include <memory>
#include <string>

#include "vitrelle/host_api.h"

namespace vitrelle::host {

struct PluginEntryPoints {
    PI_OpenProc open = nullptr;
    PI_AboutProc about = nullptr;
    PI_ParametersProc parameters = nullptr;
    PI_MsgProc msg = nullptr;
    PI_SequenceStartProc sequenceStart = nullptr;
    PI_StartProc start = nullptr;
    PI_WorkProc work = nullptr;
    PI_FinishProc finish = nullptr;
    PI_CloseProc close = nullptr;
};

class PluginLibrary {
  public:
    // nullptr with *error naming what failed: the file, or the first missing entry point.
    static std::unique_ptr<PluginLibrary> Load(const std::filesystem::path &path, std::string *error);
    // Entry points linked into this program, as the fuzz targets drive them;
    // path only names where the plug-in's files would be.
    static std::unique_ptr<PluginLibrary> Linked(const PluginEntryPoints &entry,
                                                 const std::filesystem::path &path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    const PluginEntryPoints &entry() const { return entry_; }
    const std::filesystem::path &path() const { return path_; }
    // The platform loader's handle; null for linked entry points.
    void *handle() const { return handle_; }

  private:
    PluginLibrary() = default;
    void *handle_ = nullptr;
    std::filesystem::path path_;
    PluginEntryPoints entry_;
};

// The plug-in beside the running executable: <dir>/vitrelle.so.
std::filesystem::path DefaultPluginPath();

}  // namespace vitrelle::host

#endif
