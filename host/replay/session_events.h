// A user's session with the requester and the canvas, one event a line, in
// the host's own words. The format is described in docs/commands.md.
#ifndef VITRELLE_SESSION_EVENTS_H
#define VITRELLE_SESSION_EVENTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/session/host_session.h"

namespace vitrelle::host {

struct SessionEvent {
    enum Kind {
        kOpen,
        kType,
        kClear,
        kEnter,
        kStep,
        kRelease,
        kDial,
        kPress,
        kReset,
        kRefresh,
        kMouse,
        kFrame,
        kClose
    };
    enum Button { kMove, kDown, kDrag, kUp };
    int line = 0;
    Kind kind = kOpen;
    int32_t control = 0;
    std::string text;
    int64_t number = 0;
    double x = 0, y = 0;
    Button button = kMove;
    bool ctrl = false;
    bool reopen = false;
};

// False with *error "line N: reason" at the first bad line; nothing is run.
bool ParseSessionEvents(const std::string &text, std::vector<SessionEvent> *events, std::string *error);

// The same check without keeping the events, so that a long session costs no memory for them.
bool CheckSessionEvents(const std::string &text, std::string *error);
// Replays text's events one at a time as they are read; false with *error at a bad line (which a
// CheckSessionEvents beforehand rules out).
bool ReplaySessionEvents(HostSession &session, const std::string &text, std::string *error);

// Does what the user did, reporting it to the plug-in as a host would.
void ReplaySessionEvent(HostSession &session, const SessionEvent &event);

}  // namespace vitrelle::host

#endif
