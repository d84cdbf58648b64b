// The host's model of the requester window the plug-in lays out, kept exactly as the plug-in set it.
#ifndef VITRELLE_WINDOW_MODEL_H
#define VITRELLE_WINDOW_MODEL_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_image.h"

namespace vitrelle::host {

struct WindowControl {
    int32_t id = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t kindFlags = 0;  // flags at creation
    int32_t flags = 0;      // current flags
    std::string text;
    std::string label;
    std::string suffix;
    std::string help;
    int32_t dialValue = 0;  // degrees x 65536
    std::unique_ptr<HostImage> picture;
};

struct WindowModel {
    bool open = false;
    int64_t handle = 0;
    int32_t width = 0, height = 0;
    HostWord paramSet = 0;
    std::string title;
    std::vector<int32_t> order;  // control ids in creation order
    std::map<int32_t, WindowControl> controls;
    int32_t lastDialValue = 0;  // from RQ_DIAL_VALUE
    int32_t dialControl = 0;    // the control that carries the dial, from RQ_SET_DIAL
    int32_t dialDoneCount = 0;
    int32_t raiseCount = 0;

    WindowControl *Find(int32_t id);
    const WindowControl *Find(int32_t id) const;
};

}  // namespace vitrelle::host

#endif
