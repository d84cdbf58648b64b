/*
 * Holds the values of parameters over time and answers what a parameter is worth at a given frame.
 * Tracks are found by a linear search, and the returned pointers last only until the tracks vector
 * changes.
 */
#include "host/session/param_store.h"

namespace vitrelle::host {

size_t ValuesOfKind(int32_t kind) {
    switch (kind) {
        case PARAM_KIND_TRIPLE:
            return 3;
        case PARAM_KIND_SINGLE:
            return 1;
        default:
            return 0;
    }
}

std::vector<double> ParamTrack::ValueAt(int64_t frame) const {
    if (keys.empty()) {
        return initial;
    }
    auto after = keys.lower_bound(frame);
    // Frames before the first key take that key's value, not initial; frames past the last key
    // hold the last one.
    if (after == keys.begin()) {
        return after->second;
    }
    if (after == keys.end()) {
        return std::prev(after)->second;
    }
    if (after->first == frame) {
        return after->second;
    }
    auto before = std::prev(after);
    // Between keys at 10 and 20, frame 15 gives t = 0.5. The keys differ here, so the divisor is
    // never zero.
    double t = double(frame - before->first) / double(after->first - before->first);
    std::vector<double> value(before->second.size());
    for (size_t i = 0; i < value.size(); ++i) {
        value[i] = before->second[i] + (after->second[i] - before->second[i]) * t;
    }
    return value;
}

ParamTrack *ParamStore::Find(int32_t id) {
    for (auto &track : tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

const ParamTrack *ParamStore::Find(int32_t id) const {
    for (const auto &track : tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

ParamTrack *ParamStore::FindByName(const std::string &name) {
    for (auto &track : tracks) {
        if (track.name == name) return &track;
    }
    return nullptr;
}

}  // namespace vitrelle::host
