#include <stdio.h>
#include <string.h>

#include "plugin/entry/exports.h"
#include "plugin/host_messages.h"
#include "plugin/mirror_settings.h"
#include "plugin/param_set.h"
#include "requester/params_changed.h"
#include "requester/requester_layout.h"

namespace {

// A script applies the filter at once with its four values; the record is
// restored afterwards so that the render leaves no trace but those values.
int32_t ApplyScript(FilterRecord *record, MirrorSettings *settings, const char *script) {
    // Values the text does not hold keep what the record had.
    double values[4] = {settings->pivotX, settings->pivotY, settings->angle, settings->fade};
    sscanf(script, "%lf %lf %lf %lf", &values[0], &values[1], &values[2], &values[3]);
    settings->pivotX = values[0];
    settings->pivotY = values[1];
    settings->angle = values[2];
    settings->fade = values[3];

    MirrorSettings saved;
    memcpy(&saved, settings, sizeof(saved));
    settings->scriptDepth += 1;
    HostApplyFilter(record);
    memcpy(settings, &saved, sizeof(saved));
    return 1;
}

}  // namespace

extern "C" VT_EXPORT int32_t VT_CDECL PI_Parameters(FilterRecord *record, const char *script) {
    if (record == nullptr) {
        return 0;
    }
    MirrorSettings *settings = static_cast<MirrorSettings *>(record->pluginData);
    if (settings == nullptr) {
        return 0;
    }
    if (script != nullptr) {
        return ApplyScript(record, settings, script);
    }
    if (EnsureParamSet(record, settings, &OnParamsChanged) == 0) {
        return 0;
    }
    return OpenRequester(record, settings);
}
