/*
 * Looks up a control by its id in the map the requester keeps, giving a null pointer for an
 * unknown id.
 */
#include "host/session/requester_model.h"

namespace vitrelle::host {

RequesterControl *RequesterModel::Find(int32_t id) {
    auto found = controls.find(id);
    return found == controls.end() ? nullptr : &found->second;
}

const RequesterControl *RequesterModel::Find(int32_t id) const {
    auto found = controls.find(id);
    return found == controls.end() ? nullptr : &found->second;
}

}  // namespace vitrelle::host
