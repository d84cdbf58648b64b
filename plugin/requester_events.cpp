#include "plugin/exports.h"

// Requester events are not handled in this build; every message is answered with 1.
extern "C" VT_EXPORT int32_t VT_CDECL PI_Msg(FilterRecord *, int32_t, HostWord, int32_t *) {
    return 1;
}
