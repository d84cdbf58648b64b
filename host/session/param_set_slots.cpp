// The parameter sets the host makes for the plug-in: the functions in each
// set's slots, which the plug-in calls directly rather than through a service.
#include "host/session/host_session.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vitrelle::host {

namespace {

// Every set this process's hosts have made and not yet destroyed, so that a
// stale pointer from the plug-in is ignored rather than followed.
std::set<const ParamSet *> &LiveParamSets() {
    // Built on first use and shared by all sessions in the process, so a pointer can be checked
    // before it is known which session made it.
    static std::set<const ParamSet *> sets;
    return sets;
}

// Looks the pointer up by address alone, so a stale one is never dereferenced. Every slot function
// goes through here first and returns 0 on nullptr.
HostParamSet *LiveSet(ParamSet *set) {
    if (set == nullptr || LiveParamSets().count(set) == 0) return nullptr;
    // The cast holds only while slots sits at the very start of HostParamSet, so that both share
    // one address.
    return reinterpret_cast<HostParamSet *>(set);
}

}  // namespace

ParamSet *HostSession::NewParamSet(std::string ownerName, std::string title) {
    auto set = std::make_unique<HostParamSet>();
    set->session = this;
    set->store.ownerName = std::move(ownerName);
    set->store.title = std::move(title);
    set->slots.define = &HostSession::ParamDefineSlot;
    set->slots.setValue = &HostSession::ParamSetValueSlot;
    set->slots.getValue = &HostSession::ParamGetValueSlot;
    set->slots.requesterClosed = &HostSession::ParamRequesterClosedSlot;
    set->slots.endDefinition = &HostSession::ParamEndDefinitionSlot;
    set->slots.destroy = &HostSession::ParamDestroySlot;
    // Taken before the move below empties set. The address stays good as paramSets_ grows, because
    // the vector moves the owning pointers and not the sets.
    ParamSet *slots = &set->slots;
    LiveParamSets().insert(slots);
    paramSets_.push_back(std::move(set));
    return slots;
}

void HostSession::DestroyParamSets() {
    // Addresses leave the registry before clear() frees the sets, so no freed set is ever listed
    // as live.
    for (const auto &set : paramSets_) LiveParamSets().erase(&set->slots);
    paramSets_.clear();
}

void HostSession::DestroyParamSet(HostParamSet *set) {
    LiveParamSets().erase(&set->slots);
    paramSets_.erase(std::remove_if(paramSets_.begin(), paramSets_.end(),
                                    [set](const auto &candidate) { return candidate.get() == set; }),
                     paramSets_.end());
}

int32_t VT_CDECL HostSession::ParamDefineSlot(ParamSet *set, int32_t id, const char *name, int32_t kind,
                                              double *initial) {
    HostParamSet *host = LiveSet(set);
    // Gives the number of doubles to read from initial, 3 for PARAM_KIND_TRIPLE; 0 marks an
    // unknown kind, which is refused along with an id already defined.
    size_t count = ValuesOfKind(kind);
    if (host == nullptr || count == 0 || initial == nullptr || host->store.Find(id) != nullptr) {
        return 0;
    }
    ParamTrack track;
    track.id = id;
    track.name = name ? name : "";
    track.kind = kind;
    // The length copied here becomes the track's size(), which later decides how many doubles
    // setValue reads.
    track.initial.assign(initial, initial + count);
    host->store.tracks.push_back(std::move(track));
    return 1;
}

int32_t VT_CDECL HostSession::ParamSetValueSlot(ParamSet *set, int32_t id, double *value) {
    HostParamSet *host = LiveSet(set);
    if (host == nullptr || value == nullptr) return 0;
    ParamTrack *track = host->store.Find(id);
    if (track == nullptr) return 0;
    // Writes a key at the session's current frame, replacing one already there; keys at other
    // frames stay.
    track->keys[host->session->currentFrame_] = std::vector<double>(value, value + track->size());
    LoggedMessage entry;
    entry.kind = LoggedMessage::kParamSet;
    entry.name = "setValue";
    entry.code = id;
    entry.words = {id, host->session->currentFrame_};
    entry.values.assign(value, value + track->size());
    // Logged before the notification, so that entries caused by the plug-in's reaction come after
    // this one.
    host->session->log_.Add(std::move(entry));
    // The plug-in relies on hearing about every change, its own included.
    if (host->slots.notify != nullptr) {
        // Kept as the last use of the set: the plug-in may call the slots again from here, even
        // destroy.
        host->slots.notify(set, id);
    }
    return 1;
}

int32_t VT_CDECL HostSession::ParamGetValueSlot(ParamSet *set, int32_t id, double *destination) {
    HostParamSet *host = LiveSet(set);
    if (host == nullptr || destination == nullptr) return 0;
    const ParamTrack *track = host->store.Find(id);
    if (track == nullptr) return 0;
    std::vector<double> value = track->ValueAt(host->session->currentFrame_);
    // The caller must provide room for the whole value, three doubles for a triple.
    std::copy(value.begin(), value.end(), destination);
    return 1;
}

int32_t VT_CDECL HostSession::ParamRequesterClosedSlot(ParamSet *set, int32_t, const char *) {
    HostParamSet *host = LiveSet(set);
    if (host == nullptr) return 0;
    ++host->store.requesterClosedCount;
    return 1;
}

int32_t VT_CDECL HostSession::ParamEndDefinitionSlot(ParamSet *set, int32_t, const char *) {
    HostParamSet *host = LiveSet(set);
    if (host == nullptr) return 0;
    ++host->store.endDefinitionCount;
    return 1;
}

int32_t VT_CDECL HostSession::ParamDestroySlot(ParamSet *set) {
    HostParamSet *host = LiveSet(set);
    if (host == nullptr) return 0;
    // Frees host, so nothing may read it or set afterwards.
    host->session->DestroyParamSet(host);
    return 1;
}

}  // namespace vitrelle::host
