/*
 * Binds the pivot, angle and fade fields of the settings record to a host parameter set.
 * EnsureParamSet must have succeeded once before ReadParams can fetch anything; from then on
 * ReadParams overwrites the fields with the set's values.
 */
#include "plugin/param_set.h"

#include "plugin/filter_name.h"
#include "plugin/host_messages.h"

int32_t EnsureParamSet(FilterRecord *record, MirrorSettings *settings, ParamNotify notify) {
    // An existing set is left alone, so repeated calls do not reset values to the defaults.
    if (settings->paramSet != nullptr) {
        return 1;
    }
    ParamSet *set = HostNewParamSet(record, record->filterName, VT_BUILTIN_NAME);
    if (set == nullptr) {
        return 0;
    }
    settings->paramSet = set;
    set->notify = notify;
    set->owner = record;

    // A 640 by 480 image starts with its pivot at 320, 240.
    settings->pivotX = record->imageWidth * 0.5;
    settings->pivotY = record->imageHeight * 0.5;
    settings->pivotZ = 0;
    settings->angle = 0;
    settings->fade = 1;
    set->define(set, PARAM_POSITION, "Position", PARAM_KIND_TRIPLE, &settings->pivotX);
    set->define(set, PARAM_ANGLE, "Angle", PARAM_KIND_SINGLE, &settings->angle);
    set->define(set, PARAM_FADE, "Fade", PARAM_KIND_SINGLE, &settings->fade);
    set->endDefinition(set, 0, record->filterName);
    return 1;
}

void ReadParams(MirrorSettings *settings, int32_t id) {
    ParamSet *set = settings->paramSet;
    if (set == nullptr || set->getValue == nullptr) {
        return;
    }
    if (id == 0 || id == PARAM_POSITION) {
        // Writes three doubles, so pivotY and pivotZ change too.
        set->getValue(set, PARAM_POSITION, &settings->pivotX);
    }
    if (id == 0 || id == PARAM_ANGLE) {
        set->getValue(set, PARAM_ANGLE, &settings->angle);
    }
    if (id == 0 || id == PARAM_FADE) {
        set->getValue(set, PARAM_FADE, &settings->fade);
    }
}
