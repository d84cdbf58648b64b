#include "plugin/exports.h"

extern "C" VT_EXPORT int32_t VT_CDECL PI_SequenceStart(int32_t, int32_t) {
    return 1;
}

extern "C" VT_EXPORT int32_t VT_CDECL PI_Start(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 1;
}

// Rendering is not available in this build: nothing is written and the host is told so.
extern "C" VT_EXPORT int32_t VT_CDECL PI_Work(FilterRecord *) {
    return 0;
}

extern "C" VT_EXPORT void VT_CDECL PI_Finish(FilterRecord *) {
}
