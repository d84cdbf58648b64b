// Every front end starts the same way: a session on its images, then the plug-in opened.
#ifndef VITRELLE_OPEN_PLUGIN_H
#define VITRELLE_OPEN_PLUGIN_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/base/host_image.h"
#include "host/session/host_session.h"

namespace vitrelle::host {

inline constexpr char kPluginNotOpened[] = "the plug-in could not be opened";

// What the plug-in is opened on; no image for a session that only asks the plug-in about itself.
struct PluginImages {
    std::unique_ptr<HostImage> image = nullptr;
    std::unique_ptr<HostImage> below = nullptr;
    std::unique_ptr<HostImage> above = nullptr;
    int64_t frame = 0;
};

// A null session when the plug-in could not be loaded, with error saying why. A session that is not
// opened when the plug-in refused to open: kept, since what the host refused may explain it.
struct OpenedPlugin {
    std::unique_ptr<HostSession> session;
    bool opened = false;
    std::string error;
};

OpenedPlugin OpenPlugin(const HostOptions &options, PluginImages images);

}  // namespace vitrelle::host

#endif
