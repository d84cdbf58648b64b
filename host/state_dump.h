// The host's state as JSON: requester, key-frame tracks, canvas, preferences
// and the message log.
#ifndef VITRELLE_STATE_DUMP_H
#define VITRELLE_STATE_DUMP_H

#include <nlohmann/json.hpp>

#include "host/host_session.h"

namespace vitrelle::host {

nlohmann::json DumpRequester(const RequesterModel &requester);
nlohmann::json DumpTracks(const HostSession &session);
nlohmann::json DumpState(HostSession &session);

}  // namespace vitrelle::host

#endif
