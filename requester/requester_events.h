// The requester's side of PI_Msg: what the host reports from the open
// requester and, during on-screen editing, from its canvas.
#ifndef VITRELLE_REQUESTER_EVENTS_H
#define VITRELLE_REQUESTER_EVENTS_H

#include <stdint.h>

#include "vitrelle/host_api.h"

// Applies one report of the host to the settings, key frames, fields, preview
// and guide lines. Always 1: the host learns nothing from the answer.
int32_t HandleRequesterMessage(FilterRecord *record, int32_t code, HostWord requester, int32_t *event);

#endif
