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

// Writes text through a temporary file renamed into place.
bool WriteTextFile(const std::string &path, const std::string &text, std::string *error);

}  // namespace vitrelle::host

#endif
