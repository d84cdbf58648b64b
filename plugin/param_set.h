// The host's key-framed parameter set: "Position", "Angle" and "Fade".
#ifndef VITRELLE_PARAM_SET_H
#define VITRELLE_PARAM_SET_H

#include "plugin/mirror_settings.h"
#include "requester/params_changed.h"
#include "vitrelle/host_api.h"

// Makes the set when the record has none, sets the default values and defines
// the three parameters. 0 when the host cannot make one.
int32_t EnsureParamSet(FilterRecord *record, MirrorSettings *settings);

// Reads the current frame's values of the parameter (0: all three) into the record.
void ReadParams(MirrorSettings *settings, int32_t id);


#endif
