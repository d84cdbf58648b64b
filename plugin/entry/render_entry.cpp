/*
 * Serves the host's render calls. The work call refreshes the settings from the parameter set, has
 * the mirror rendered into the destination buffer and then reports the work rectangle; the start
 * and finish calls have nothing to prepare or release.
 */
#include "plugin/entry/exports.h"
#include "plugin/host_messages.h"
#include "plugin/mirror_settings.h"
#include "plugin/param_set.h"
#include "plugin/render_mirror.h"

extern "C" VT_EXPORT int32_t VT_CDECL PI_SequenceStart(int32_t, int32_t) {
    return 1;
}

extern "C" VT_EXPORT int32_t VT_CDECL PI_Start(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 1;
}

extern "C" VT_EXPORT int32_t VT_CDECL PI_Work(FilterRecord *record) {
    if (record == nullptr) {
        return 1;
    }
    auto *settings = static_cast<MirrorSettings *>(record->pluginData);
    if (settings != nullptr) {
        // A scripted apply renders the values it stored, not the key frames.
        if (settings->scriptDepth == 0 && settings->paramSet != nullptr) {
            ReadParams(settings, 0);
        }
        // Pivot and angle are read only now, after ReadParams has stored the current frame's
        // values.
        RenderMirror(record, record->sourceBuffer, record->destBuffer, settings, settings->pivotX,
                     settings->pivotY, settings->angle);
    }
    HostUpdateRect(record, record->workRect);
    return 1;
}

extern "C" VT_EXPORT void VT_CDECL PI_Finish(FilterRecord *) {}
