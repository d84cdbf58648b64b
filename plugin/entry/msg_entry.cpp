/*
 * Forwards the host's requester messages, arguments unchanged, to HandleRequesterMessage and
 * returns its result.
 */
#include "plugin/entry/exports.h"
#include "requester/requester_events.h"

extern "C" VT_EXPORT int32_t VT_CDECL PI_Msg(FilterRecord *record, int32_t code, HostWord requester,
                                             int32_t *event) {
    return HandleRequesterMessage(record, code, requester, event);
}
