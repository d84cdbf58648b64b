/*
 * Looks up a window control by its id in the model's map, giving a null pointer for an unknown id.
 */
#include "host/session/window_model.h"

namespace vitrelle::host {

WindowControl *WindowModel::Find(int32_t id) {
    auto found = controls.find(id);
    return found == controls.end() ? nullptr : &found->second;
}

const WindowControl *WindowModel::Find(int32_t id) const {
    auto found = controls.find(id);
    return found == controls.end() ? nullptr : &found->second;
}

}  // namespace vitrelle::host
