// The host's key-framed parameter set: "Position", "Angle" and "Fade".
#ifndef VITRELLE_PARAM_SET_H
#define VITRELLE_PARAM_SET_H

#include "plugin/mirror_settings.h"
#include "vitrelle/host_api.h"

// Makes the set when the record has none, installs the notify handler, sets
// the default values and defines the three parameters. 0 when the host cannot
// make one. The handler is the requester's, which lies above this layer.
int32_t EnsureParamSet(FilterRecord *record, MirrorSettings *settings, ParamNotify notify);

// Reads the current frame's values of the parameter (0: all three) into the record.
void ReadParams(MirrorSettings *settings, int32_t id);

#endif
