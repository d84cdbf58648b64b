// The host's key-frame store behind a ParamSet: one track per defined
// parameter, keys at whole frames, linear interpolation between keys.
#ifndef VITRELLE_PARAM_STORE_H
#define VITRELLE_PARAM_STORE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vitrelle/host_api.h"

namespace vitrelle::host {

struct ParamTrack {
    int32_t id = 0;
    std::string name;
    int32_t kind = 0;
    std::vector<double> initial;
    std::map<int64_t, std::vector<double>> keys;

    size_t size() const { return initial.size(); }
    std::vector<double> ValueAt(int64_t frame) const;
};

// Number of doubles a value of this kind holds; 0 for kinds the host does not know.
size_t ValuesOfKind(int32_t kind);

struct ParamStore {
    std::string ownerName;
    std::string title;
    std::vector<ParamTrack> tracks;  // in definition order
    int32_t endDefinitionCount = 0;
    int32_t requesterClosedCount = 0;

    ParamTrack *Find(int32_t id);
    const ParamTrack *Find(int32_t id) const;
    ParamTrack *FindByName(const std::string &name);
};

}  // namespace vitrelle::host

#endif
