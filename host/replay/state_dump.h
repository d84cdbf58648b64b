// The host's state as JSON: requester, key-frame tracks, canvas, preferences
// and the message log.
#ifndef VITRELLE_STATE_DUMP_H
#define VITRELLE_STATE_DUMP_H

#include <nlohmann/json.hpp>

#include "host/session/host_session.h"

namespace vitrelle::host {

// Texts the plug-in hands over are Latin-1 bytes; JSON wants UTF-8.
std::string Latin1ToUtf8(const std::string &latin1);

nlohmann::json DumpRequester(const WindowModel &requester);
nlohmann::json DumpTracks(const HostSession &session);
nlohmann::json DumpLogEntry(const LoggedMessage &message);
nlohmann::json DumpState(HostSession &session);
// DumpState(session).dump(2) and a line end, made without holding the whole log as JSON at once.
std::string DumpStateText(HostSession &session);

}  // namespace vitrelle::host

#endif
